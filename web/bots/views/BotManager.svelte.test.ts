// The bot manager against the page's REST client; the test plays the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { me, server } from '$core/testing/records';
import { fakeRest, type RestAnswers } from '$core/testing/fake-rest';
import { authToken, resetAccountStores, servers, toasts, user } from '$core/stores';
import { byText, settle, texts } from '$kit/testing/view-testing';
import BotManager from './BotManager.svelte';

const helper = {
  id: 5,
  name: 'Helper',
  username: 'helper',
  avatar_url: null,
  token_prefix: 'abcd1234',
  event_url: null,
  events_enabled: false,
};
let service: ReturnType<typeof fakeRest>;
let view: ReturnType<typeof mount> | null = null;
const toastTexts = (): string[] => get(toasts).map((t) => t.message);

async function show(answers: RestAnswers): Promise<void> {
  service = fakeRest({ 'GET /api/bots/me': { body: { bots: [helper] } }, ...answers });
  vi.stubGlobal('fetch', service.fetch);
  view = mount(BotManager, { target: document.body });
  await settle();
}

function type(input: HTMLInputElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

const field = (placeholder: string): HTMLInputElement =>
  document.querySelector<HTMLInputElement>(`.create input[placeholder="${placeholder}"]`)!;
const action = (label: string): HTMLButtonElement =>
  document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const dialog = (): Element | null => document.querySelector('[role="dialog"]');

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  user.set(me);
  authToken.set('session');
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('creating a bot', () => {
  it('takes a valid name and a lower-case handle, puts the bot on top and shows its token once', async () => {
    await show({
      'POST /api/bots': {
        status: 201,
        body: { bot: { ...helper, id: 6, name: 'Weather', username: 'weather', token: 'the-secret-token' } },
      },
    });
    const create = byText<HTMLButtonElement>('button', 'Create bot');
    type(field('My Bot'), 'W');
    type(field('mybot'), 'WEATHER');
    expect(field('mybot').value).toBe('weather');
    expect(create.disabled).toBe(true);
    type(field('My Bot'), ' Weather ');
    expect(create.disabled).toBe(false);
    create.click();
    await settle();
    expect(service.lines()).toContain('POST /api/bots {"name":"Weather","username":"weather"}');
    expect(texts('.bp-item .name')).toEqual(['Weather', 'Helper']);
    expect(field('My Bot').value).toBe('');
    expect(dialog()?.textContent).toContain('the-secret-token');
    expect(dialog()?.textContent).toContain('Copy the token for Weather now');
    expect(toastTexts()).toContain('Bot created.');
    byText<HTMLButtonElement>('[role="dialog"] button', 'Close').click();
    flushSync();
    expect(document.body.textContent).not.toContain('the-secret-token');
  });
});

describe('a bot row', () => {
  it('shows the token prefix only, and edits send what changed', async () => {
    await show({ 'PATCH /api/bots/5': { body: { bot: { ...helper, name: 'Helper 2' } } } });
    expect(document.querySelector('.bp-item .token')?.textContent?.trim()).toBe('Token: abcd1234…');
    action('Edit bot').click();
    flushSync();
    byText<HTMLButtonElement>('.editor button', 'Save').click();
    await settle();
    expect(document.querySelector('.editor')).toBeNull();
    expect(service.lines().filter((l) => l.startsWith('PATCH'))).toEqual([]);

    action('Edit bot').click();
    flushSync();
    type(document.querySelector<HTMLInputElement>('.editor input[placeholder="My Bot"]')!, 'Helper 2');
    byText<HTMLButtonElement>('.editor button', 'Save').click();
    await settle();
    expect(service.lines()).toContain('PATCH /api/bots/5 {"name":"Helper 2"}');
    expect(texts('.bp-item .name')).toEqual(['Helper 2']);
    expect(toastTexts()).toContain('Bot updated.');
  });

  it('regenerates the token without asking, and shows a dialog only when the answer has one', async () => {
    let answer: unknown = { bot: { ...helper, token_prefix: 'zzzz9999' } };
    await show({ 'POST /api/bots/5/regenerate-token': () => ({ body: answer }) });
    action('Regenerate token').click();
    await settle();
    expect(dialog()).toBeNull();
    expect(toastTexts()).toEqual(['Token regenerated.']);
    expect(document.querySelector('.bp-item .token')?.textContent).toContain('zzzz9999');
    answer = { bot: { ...helper, token: 'fresh-token' } };
    action('Regenerate token').click();
    await settle();
    expect(dialog()?.textContent).toContain('fresh-token');
  });

  it('deletes in two steps', async () => {
    await show({});
    action('Delete bot').click();
    flushSync();
    action('Cancel').click();
    flushSync();
    expect(service.lines().some((l) => l.startsWith('DELETE'))).toBe(false);
    action('Delete bot').click();
    flushSync();
    action('Confirm delete').click();
    await settle();
    expect(service.lines()).toContain('DELETE /api/bots/5');
    expect(document.querySelector('.bp-item')).toBeNull();
    expect(document.body.textContent).toContain("You don't have any bots yet.");
  });
});

describe('servers and events', () => {
  it('adds to a server it may and offers nothing once the bot is in every one', async () => {
    servers.set([
      server(1, { owner_id: me.id }),
      server(2, { owner_id: 9, permission_bits: '128' }),
      server(3, { owner_id: 9, permission_bits: '2' }),
    ]);
    let inside = [{ id: 1, name: 'Home' }];
    await show({
      'GET /api/bots/5/servers': () => ({ body: { servers: inside } }),
      'POST /api/bots/5/add-to-server': () => {
        inside = [...inside, { id: 3, name: 's3' }];
        return { body: { ok: true } };
      },
    });
    action('Manage servers').click();
    await settle();
    expect(texts('.servers li span')).toEqual(['Home']);
    const select = document.querySelector<HTMLSelectElement>('.add-row select')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Pick a server…', 'S3']);
    const add = byText<HTMLButtonElement>('.add-row button', 'Add to server');
    expect(add.disabled).toBe(true);
    select.value = '3';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    add.click();
    await settle();
    expect(service.lines()).toContain('POST /api/bots/5/add-to-server {"serverId":3}');
    expect(texts('.servers li span')).toEqual(['Home', 's3']);
    expect(document.querySelector('.add-row')).toBeNull();
    expect(service.lines().filter((l) => l === 'GET /api/bots/5/servers')).toHaveLength(2);
  });

  it('an editor or panel opened again starts from the bot; the servers load at the first opening only', async () => {
    await show({ 'GET /api/bots/5/servers': { body: { servers: [{ id: 1, name: 'Home' }] } } });
    for (let opening = 0; opening < 2; opening += 1) {
      action('Edit bot').click();
      flushSync();
      const name = document.querySelector<HTMLInputElement>('.editor input[placeholder="My Bot"]')!;
      expect(name.value).toBe('Helper');
      type(name, 'Not saved');
      byText<HTMLButtonElement>('.editor button', 'Cancel').click();
      flushSync();

      action('Manage servers').click();
      await settle();
      expect(texts('.servers li span')).toEqual(['Home']);
      const url = document.querySelector<HTMLInputElement>('.panel input[type="url"]')!;
      expect(url.value).toBe('');
      type(url, 'https://not.saved.example.com');
      action('Manage servers').click();
      flushSync();
      expect(document.querySelector('.panel')).toBeNull();
    }
    expect(service.lines().filter((l) => l === 'GET /api/bots/5/servers')).toHaveLength(1);
  });

  it('saves the event settings and shows a new signing secret once', async () => {
    await show({
      'POST /api/bots/5/event-config': {
        body: { event_url: 'https://bot.example.com/in', events_enabled: true, event_secret: 'signing-secret' },
      },
    });
    // While its events are off the row says which switch makes the bot hear its commands.
    expect(texts('.events-off')).toEqual([
      'Events are off: this bot hears no messages or slash commands until “Enable events” is on under Manage servers.',
    ]);
    action('Manage servers').click();
    await settle();
    document.querySelector<HTMLInputElement>('.panel input[type="checkbox"]')!.click();
    type(document.querySelector<HTMLInputElement>('.panel input[type="url"]')!, '  https://bot.example.com/in ');
    byText<HTMLButtonElement>('.panel button', 'Save').click();
    await settle();
    expect(service.lines()).toContain(
      'POST /api/bots/5/event-config {"event_url":"https://bot.example.com/in","events_enabled":true}',
    );
    expect(dialog()?.textContent).toContain('signing-secret');
    expect(dialog()?.textContent).toContain('Your signing secret');
    expect(texts('.events-off')).toEqual([]);
  });
});
