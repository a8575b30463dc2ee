// The composer with a conversation target the test plays; the page's chat socket is a fake.
import { flushSync, mount, tick, unmount } from 'svelte';
import { get, type Writable } from 'svelte/store';
import * as sockets from '$core/api/sockets';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Message } from '$core/records';
import { resetAccountStores, toasts, user } from '$core/stores';
import { startComposerCooldown } from '../../messaging/send-rate';
import { me, stored } from '$core/testing/records';
import Composer from './Composer.svelte';
import { resetComposerDrafts } from './composer-drafts';
import type { ComposerTarget } from './composer-target';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

type Send = ComposerTarget['send'];

function targetFor(key: string, send: Send): ComposerTarget {
  return {
    draftKey: key,
    placeholder: `Message ${key}`,
    typing: { kind: 'dm', id: 2 },
    mentionCandidates: [],
    replyName: () => 'Ada',
    send,
  };
}

let composer: ReturnType<typeof Composer> | null = null;
const props = $state<{ target: ComposerTarget }>({ target: targetFor('dm:2', async () => null) });
let send: ReturnType<typeof vi.fn<Send>>;
// Each test starts well past the send-rate window of the one before.
let clock = Date.UTC(2030, 0, 1);

const field = (): HTMLTextAreaElement => document.querySelector('textarea')!;

function type(text: string): void {
  field().value = text;
  field().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  field().dispatchEvent(event);
  flushSync();
  return event;
}

const settle = async (): Promise<void> => {
  for (let i = 0; i < 5; i++) await tick();
  flushSync();
};

// File reads finish on a real task, not a microtask.
const settleReads = async (): Promise<void> => {
  await vi.waitFor(() => expect(chat.sent('media:upload').length).toBeGreaterThan(uploadsSeen));
  uploadsSeen = chat.sent('media:upload').length;
  flushSync();
};
let uploadsSeen = 0;

const picture = (name: string): File => new File(['png'], name, { type: 'image/png' });
const pill = (): string | undefined => document.querySelector('.pill .counter')?.textContent ?? undefined;

beforeEach(() => {
  clock += 60_000;
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(clock);
  resetAccountStores();
  resetComposerDrafts();
  chat.socket.emitted.length = 0;
  uploadsSeen = 0;
  toasts.clear();
  user.set(me);
  send = vi.fn<Send>(async (text) => stored(99, me.id, text));
  props.target = targetFor('dm:2', send);
  composer = mount(Composer, { target: document.body, props });
  flushSync();
});

afterEach(() => {
  if (composer) unmount(composer);
  composer = null;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('keys', () => {
  it('Enter sends the trimmed text and empties the field; Shift+Enter only breaks the line', async () => {
    type('  hello ');
    expect(press('Enter', { shiftKey: true }).defaultPrevented).toBe(false);
    expect(send).not.toHaveBeenCalled();
    expect(press('Enter').defaultPrevented).toBe(true);
    await settle();
    expect(send).toHaveBeenCalledWith('hello', { replyToId: null, mediaIds: [] });
    expect(field().value).toBe('');
  });

  it('sends nothing for blank text and keeps it', async () => {
    type('   ');
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('   ');
  });
});

describe('limits', () => {
  it('refuses text over 5,000 characters and keeps it; 5,000 go', async () => {
    type('x'.repeat(5_001));
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toHaveLength(5_001);
    expect(get(toasts).map((t) => t.message)).toEqual(['Message is too long. Limit: 5000 characters.']);
    type('x'.repeat(5_000));
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('sends nothing during the cooldown, keeps the draft and shows the seconds left', async () => {
    startComposerCooldown(3_000);
    flushSync();
    type('wait for it');
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('wait for it');
    expect(document.querySelector('[role="status"] .left')?.textContent).toBe('3s');
    vi.advanceTimersByTime(3_000);
    flushSync();
    expect(document.querySelector('[role="status"] .left')).toBeNull();
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledWith('wait for it', { replyToId: null, mediaIds: [] });
  });

  it('starts the cooldown on the eighth send within the window instead of sending', async () => {
    for (let i = 1; i <= 8; i++) {
      type(`m${i}`);
      press('Enter');
      await settle();
    }
    expect(send).toHaveBeenCalledTimes(7);
    expect(field().value).toBe('m8');
    expect(document.querySelector('[role="status"] .left')?.textContent).toBe('3s');
  });
});

describe('drafts', () => {
  const reply: Message = stored(40, 2, 'the question');

  it('keep each conversation its own text and reply target across switches', () => {
    type('half a thought');
    composer!.setReply(reply);
    flushSync();
    props.target = targetFor('dm:3', send);
    flushSync();
    expect(field().value).toBe('');
    expect(document.querySelector('.reply-pill')).toBeNull();
    type('to someone else');
    props.target = targetFor('dm:2', send);
    flushSync();
    expect(field().value).toBe('half a thought');
    expect(document.querySelector('.reply-pill')?.textContent).toContain('Replying to Ada');
    props.target = targetFor('dm:3', send);
    flushSync();
    expect(field().value).toBe('to someone else');
  });

  it('come back as typed, with the reply target, when the send fails', async () => {
    send.mockResolvedValueOnce(null);
    composer!.setReply(reply);
    type('  answer  ');
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledWith('answer', { replyToId: 40, mediaIds: [] });
    expect(field().value).toBe('  answer  ');
    expect(document.querySelector('.reply-pill')).not.toBeNull();
  });

  it('stay as written while the chat socket is down: the composer says at once the message was not sent', async () => {
    const state = sockets.connectionState as Writable<sockets.ConnectionState>;
    state.set('reconnecting');
    composer!.setReply(reply);
    type('  still here  ');
    press('Enter');
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('  still here  ');
    expect(document.querySelector('.reply-pill')).not.toBeNull();
    expect(document.querySelector('[role="alert"]')?.textContent?.trim()).toBe("Couldn't send message.");
    state.set('connected');
    flushSync();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    press('Enter');
    await settle();
    expect(send).toHaveBeenCalledWith('still here', { replyToId: 40, mediaIds: [] });
  });

  it('of a send that fails after the user moved on go back to where they were written', async () => {
    let fail: (value: null) => void = () => undefined;
    send.mockImplementationOnce(() => new Promise((resolve) => (fail = resolve)));
    type('for two');
    press('Enter');
    await settle();
    props.target = targetFor('dm:3', send);
    flushSync();
    fail(null);
    await settle();
    expect(field().value).toBe('');
    props.target = targetFor('dm:2', send);
    flushSync();
    expect(field().value).toBe('for two');
  });
});

describe('attachments', () => {
  it('upload one after another with a counter, then go with the message', async () => {
    composer!.addFiles([picture('a.png'), picture('b.png')]);
    flushSync();
    expect(document.querySelector('.tray .count')?.textContent).toBe('2/10');
    press('Enter');
    await settleReads();
    expect(pill()).toBe('(1/2)');
    expect(chat.sent('media:upload')).toHaveLength(1);
    chat.reply('media:upload', { mediaId: 11 });
    await settleReads();
    expect(pill()).toBe('(2/2)');
    chat.reply('media:upload', { mediaId: 12 });
    await vi.waitFor(() => expect(send).toHaveBeenCalledWith('', { replyToId: null, mediaIds: [11, 12] }));
    await settle();
    expect(document.querySelector('.tray')).toBeNull();
    expect(document.querySelector('.pill')).toBeNull();
  });

  it('come back with the text when an upload fails, and the message is not sent', async () => {
    composer!.addFiles([picture('a.png')]);
    type('look');
    press('Enter');
    await settleReads();
    chat.reply('media:upload', { error: 'Storage is full.' });
    await vi.waitFor(() => expect(get(toasts).map((t) => t.message)).toEqual(['Storage is full.']));
    await settle();
    expect(send).not.toHaveBeenCalled();
    expect(field().value).toBe('look');
    expect(document.querySelector('.tray .count')?.textContent).toBe('1/10');
  });

  it('take ten of eleven with the limit toast, and none when full', () => {
    composer!.addFiles(Array.from({ length: 11 }, (_, i) => picture(`${i}.png`)));
    composer!.addFiles([picture('more.png')]);
    flushSync();
    expect(document.querySelector('.tray .count')?.textContent).toBe('10/10');
    expect(get(toasts).map((t) => t.message)).toEqual([
      'You can attach at most 10 files per message.',
      'You can attach at most 10 files per message.',
    ]);
  });
});
