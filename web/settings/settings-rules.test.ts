import { get } from 'svelte/store';
import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '$core/api/rest-client';
import { toasts } from '$core/stores';
import { memoryStorage } from '$core/testing/memory-storage';
import { createAppearance } from '../styles/appearance';
import { createColourChoices } from './appearance/colour-choices';
import { createFeedback, isFeedbackLongEnough } from './feedback.service';
import { createPrivacySettings } from './privacy-settings';

const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));
afterEach(() => toasts.clear());

describe('privacy settings', () => {
  function users(read: { allow_dm_without_friend?: boolean } | null, stores: boolean[]) {
    const sent: unknown[] = [];
    return {
      sent,
      users: {
        getUserSettings: async () => read,
        updateUserSettings: async (fields: unknown) => (sent.push(fields), stores.shift() ?? true),
      },
    };
  }

  it('shows the stored values laid over the defaults once read', async () => {
    const privacy = createPrivacySettings(users({ allow_dm_without_friend: true }, []).users);
    expect(get(privacy.load)).toBe('loading');
    await privacy.read();
    expect(get(privacy.load)).toBe('loaded');
    expect(get(privacy.settings)).toEqual({ allow_dm_without_friend: true });
  });

  it('a failed read says so instead of showing the defaults as stored', async () => {
    const privacy = createPrivacySettings(users(null, []).users);
    await privacy.read();
    expect(get(privacy.load)).toBe('failed');
  });

  it('sends only the flipped field; a refused change puts the switch back', async () => {
    const fake = users({ allow_dm_without_friend: false }, [true, false]);
    const privacy = createPrivacySettings(fake.users);
    await privacy.read();
    await privacy.toggleAllowDm();
    expect(get(privacy.settings).allow_dm_without_friend).toBe(true);
    const seen: boolean[] = [];
    const stop = privacy.settings.subscribe((s) => seen.push(s.allow_dm_without_friend));
    await privacy.toggleAllowDm();
    stop();
    expect(fake.sent).toEqual([{ allow_dm_without_friend: true }, { allow_dm_without_friend: false }]);
    expect(seen).toEqual([true, false, true]);
  });

  it('two quick changes that both fail leave the switch at the stored value', async () => {
    const answers: ((took: boolean) => void)[] = [];
    const privacy = createPrivacySettings({
      getUserSettings: async () => ({ allow_dm_without_friend: false }),
      updateUserSettings: () => new Promise<boolean>((resolve) => answers.push(resolve)),
    });
    await privacy.read();
    const first = privacy.toggleAllowDm();
    const second = privacy.toggleAllowDm();
    expect(get(privacy.settings).allow_dm_without_friend).toBe(false);
    answers[0](false);
    await first;
    answers[1](false);
    await second;
    expect(get(privacy.settings).allow_dm_without_friend).toBe(false);
  });

  it.each([
    ['the first taken, the second refused', [true, false], true],
    ['the first refused, the second taken', [false, true], false],
    ['both taken', [true, true], false],
  ])('two quick changes, %s: the switch ends at %s', async (_name, took, shown) => {
    const answers: ((took: boolean) => void)[] = [];
    const privacy = createPrivacySettings({
      getUserSettings: async () => ({ allow_dm_without_friend: false }),
      updateUserSettings: () => new Promise<boolean>((resolve) => answers.push(resolve)),
    });
    await privacy.read();
    const changes = [privacy.toggleAllowDm(), privacy.toggleAllowDm()];
    answers[0](took[0]);
    answers[1](took[1]);
    await Promise.all(changes);
    expect(get(privacy.settings).allow_dm_without_friend).toBe(shown);
  });
});

describe('feedback', () => {
  it.each([
    ['four letters', 'abcd', false],
    ['four letters with spaces around', '  abcd  ', false],
    ['five letters', 'abcde', true],
  ])('%s: long enough is %s', (_name, text, ok) => expect(isFeedbackLongEnough(text)).toBe(ok));

  it('posts the kind and the trimmed text, without a version where there is none', async () => {
    const posts: unknown[] = [];
    const { sendFeedback } = createFeedback({ post: async (...a) => posts.push(a), appVersion: () => null });
    expect(await sendFeedback('bug', '  It crashes  ')).toBe(true);
    const versioned = createFeedback({ post: async (...a) => posts.push(a), appVersion: () => '1.4.0' });
    await versioned.sendFeedback('praise', 'Lovely app');
    expect(posts).toEqual([
      ['/api/feedback', { type: 'bug', message: 'It crashes' }],
      ['/api/feedback', { type: 'praise', message: 'Lovely app', app_version: '1.4.0' }],
    ]);
    expect(toastList()).toEqual(Array(2).fill({ kind: 'success', message: 'Thanks! Your feedback was received.' }));
  });

  it.each([
    ['a rate limit', new ApiError('Slow down', 429), 'Too many feedbacks. Try again later.'],
    ['a refusal', new ApiError('Feedback is too long.', 400), 'Feedback is too long.'],
    ['a bare failure', new Error(''), 'Something went wrong.'],
  ])('%s shows %s', async (_name, error, text) => {
    const { sendFeedback } = createFeedback({ post: () => Promise.reject(error), appVersion: () => null });
    expect(await sendFeedback('general', 'Hello there')).toBe(false);
    expect(toastList()).toEqual([{ kind: 'danger', message: text }]);
  });

  it('refuses a short text and a second send while one runs', async () => {
    let release: () => void = () => undefined;
    const posts: unknown[] = [];
    const { sendFeedback } = createFeedback({
      post: (...a) => (posts.push(a), new Promise<void>((r) => (release = r))),
      appVersion: () => null,
    });
    expect(await sendFeedback('general', ' abc ')).toBe(false);
    const first = sendFeedback('general', 'Hello there');
    expect(await sendFeedback('general', 'Hello again')).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(posts).toHaveLength(1);
    expect(toastList()[0]).toEqual({ kind: 'danger', message: 'Please write at least 5 characters.' });
  });
});

type Colours = ReturnType<typeof createColourChoices>;

describe('colour choices', () => {
  function choices() {
    const notes: string[] = [];
    const appearance = createAppearance(document.createElement('div'), () => memoryStorage());
    const colours = createColourChoices({ appearance, notify: (kind, key) => notes.push(`${kind} ${key}`) });
    return { appearance, colours, notes };
  }

  it.each([
    ['upper case with "#"', '#3B82F6', '#3b82f6'],
    ['six digits without "#"', 'A855F7', '#a855f7'],
    ['spaces around', ' #10b981 ', '#10b981'],
  ])('a typed accent in %s is applied normalised', (_name, typed, applied) => {
    const { appearance, colours, notes } = choices();
    expect(colours.applyAccent(typed, 'field')).toBe(applied);
    expect(get(appearance.accent)).toBe(applied);
    expect(notes).toEqual(['success toasts.accentChanged']);
  });

  it.each([
    ['four digits', '#abcd'],
    ['a name', 'orange'],
    ['seven digits', '#1234567'],
  ])('a typed accent of %s is refused out loud and the field shows the current colour', (_name, typed) => {
    const { appearance, colours, notes } = choices();
    expect(colours.applyAccent(typed, 'field')).toBe('#ff6b2b');
    expect(get(appearance.accent)).toBe('#ff6b2b');
    expect(notes).toEqual(['danger settings.appearance.invalidColor']);
  });

  const nothing = (): void => {};
  it.each([
    ['the accent field left as it was', nothing, (c: Colours) => c.applyAccent('#ff6b2b', 'field')],
    ['the accent in use typed in capitals', nothing, (c: Colours) => c.applyAccent('FF6B2B', 'field')],
    [
      'the custom background in use chosen again',
      (c: Colours) => c.applyBackground('#0d1a14', 'picker'),
      (c: Colours) => c.applyBackground('#0D1A14', 'field'),
    ],
    ['the theme in use chosen again', (c: Colours) => c.chooseTheme('gray'), (c: Colours) => c.chooseTheme('gray')],
  ])('%s changes nothing and says nothing', (_name, before, act) => {
    const { appearance, colours, notes } = choices();
    before(colours);
    const look = () => ({ accent: get(appearance.accent), bg: get(appearance.bgColor), theme: get(appearance.theme) });
    const was = look();
    notes.length = 0;
    act(colours);
    expect(look()).toEqual(was);
    expect(notes).toEqual([]);
  });

  it('an invalid colour from the picker is ignored without a word', () => {
    const { colours, notes } = choices();
    colours.applyBackground('nope', 'picker');
    expect(notes).toEqual([]);
  });

  it('choosing the Dark theme while a custom background is set clears it', () => {
    const { appearance, colours, notes } = choices();
    expect(colours.applyBackground('#1A0E1F', 'field')).toBe('#1a0e1f');
    colours.chooseTheme('dark');
    expect(get(appearance.bgColor)).toBeNull();
    expect(get(appearance.theme)).toBe('dark');
    expect(colours.currentBackground()).toBe('#0a0e1a');
    expect(notes).toEqual(['success toasts.bgChanged', 'success toasts.themeChanged']);
  });
});
