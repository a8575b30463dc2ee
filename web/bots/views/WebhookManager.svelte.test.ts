// The webhook manager on the page's chat socket double; the test plays the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatBaseUrl } from '$core/api/service-config';
import { pageChat } from '$core/testing/page-sockets';
import { channel, me, server } from '$core/testing/records';
import {
  activeServerId,
  channelMessages,
  channelsByServer,
  resetAccountStores,
  servers,
  toasts,
  user,
} from '$core/stores';
import { answerDialog, byText, openDialogs, settle, texts } from '$kit/testing/view-testing';
import WebhookManager from './WebhookManager.svelte';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
let view: ReturnType<typeof mount> | null = null;

const hook = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  name: `hook${id}`,
  channel_id: 11,
  avatar_url: null,
  server_id: 7,
  ...extra,
});

async function show(listed: unknown[] = []): Promise<void> {
  view = mount(WebhookManager, { target: document.body });
  flushSync();
  expect(document.body.textContent).toContain('Loading…');
  chat.reply('webhooks:list', { webhooks: listed });
  await settle();
}

function type(input: HTMLInputElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function press(el: Element, key: string): void {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  flushSync();
}

const names = (): string[] => texts('.wh-name span');
const toastTexts = (): string[] => get(toasts).map((t) => t.message);
const expand = (): void => {
  document.querySelector<HTMLButtonElement>('.wh-expand')!.click();
  flushSync();
};
const urlField = (): HTMLInputElement => document.querySelector<HTMLInputElement>('.wh-body input.url')!;

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat.socket.emitted.length = 0;
  user.set(me);
  servers.set([server(7)]);
  channelsByServer.set({
    7: [
      channel(10, 'voice', { name: 'talk' }),
      channel(11, 'text', { name: 'general' }),
      channel(12, 'text', { name: 'ci' }),
    ],
  });
  activeServerId.set(7);
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

describe('creating', () => {
  it('starts on the first text channel and shows a new webhook on top, open, its address in clear', async () => {
    await show([hook(1)]);
    const select = document.querySelector<HTMLSelectElement>('.create select')!;
    expect([...select.options].map((o) => o.textContent)).toEqual(['#general', '#ci']);
    const create = byText<HTMLButtonElement>('.create button', 'Create');
    type(document.querySelector<HTMLInputElement>('.create input')!, '   ');
    expect(create.disabled).toBe(true);
    type(document.querySelector<HTMLInputElement>('.create input')!, ' Deploys ');
    press(document.querySelector('.create input')!, 'Enter');
    expect(chat.sent('webhook:create')).toEqual([{ channelId: 11, name: 'Deploys', avatarUrl: null }]);
    // The push of another manager's session arrives before the answer.
    chat.socket.fire('webhook:created', { serverId: 7, webhook: hook(2, { name: 'Deploys' }) });
    chat.reply('webhook:create', { webhook: hook(2, { name: 'Deploys', token: 'sekrit' }) });
    await settle();
    expect(names()).toEqual(['Deploys', 'hook1']);
    expect(urlField().type).toBe('text');
    expect(urlField().value).toBe(`${chatBaseUrl}/api/webhooks/2/sekrit`);
    expect(document.querySelector<HTMLInputElement>('.create input')!.value).toBe('');
  });
});

describe('live changes', () => {
  it("follow the server's pushes only", async () => {
    await show([hook(1), hook(2)]);
    chat.socket.fire('webhook:created', { serverId: 8, webhook: hook(9) });
    chat.socket.fire('webhook:updated', { serverId: 8, webhook: hook(1, { name: 'elsewhere' }) });
    chat.socket.fire('webhook:deleted', { serverId: 8, webhookId: 2 });
    flushSync();
    expect(names()).toEqual(['hook1', 'hook2']);
    chat.socket.fire('webhook:updated', { serverId: 7, webhook: hook(1, { name: 'renamed', channel_id: 99 }) });
    chat.socket.fire('webhook:deleted', { serverId: 7, webhookId: 2 });
    flushSync();
    expect(names()).toEqual(['renamed']);
    expect(texts('.wh-channel')).toEqual(['#?']);
  });
});

describe('a card', () => {
  it('renames only to a new name that is not blank', async () => {
    await show([hook(1)]);
    for (const text of ['hook1', '   ']) {
      byText<HTMLButtonElement>('.wh-name', 'hook1').click();
      await settle();
      type(document.querySelector<HTMLInputElement>('.wh-rename input')!, text);
      press(document.querySelector('.wh-rename input')!, 'Enter');
      await settle();
    }
    expect(chat.sent('webhook:update')).toEqual([]);
    byText<HTMLButtonElement>('.wh-name', 'hook1').click();
    await settle();
    type(document.querySelector<HTMLInputElement>('.wh-rename input')!, ' Alerts ');
    press(document.querySelector('.wh-rename input')!, 'Enter');
    expect(chat.sent('webhook:update')).toEqual([{ webhookId: 1, name: 'Alerts' }]);
    chat.reply('webhook:update', { webhook: hook(1, { name: 'Alerts' }) });
    await settle();
    expect(names()).toEqual(['Alerts']);
  });

  it('without a token says its address was shown once and offers a new token in its place', async () => {
    await show([hook(1)]);
    expand();
    expect(document.querySelector('.wh-body input.url')).toBeNull();
    expect(texts('.wh-body .shown-once')).toEqual([
      'This URL is shown only once, when it is made. Regenerate the token to get a new one; the old URL then stops working.',
    ]);
    expect(texts('.wh-body button').filter((text) => text === 'Copy')).toEqual([]);
    const offered = [...document.querySelectorAll<HTMLButtonElement>('.wh-body button')].filter(
      (button) => button.textContent?.trim() === 'Regenerate token',
    );
    expect(offered).toHaveLength(1);
    offered[0]!.click();
    await settle();
    await answerDialog(true);
    chat.reply('webhook:regenerate', { webhook: hook(1, { token: 'fresh' }) });
    await settle();
    expect(urlField().value).toBe(`${chatBaseUrl}/api/webhooks/1/fresh`);
    expect(document.querySelector('.wh-body .shown-once')).toBeNull();
  });

  it("waits for a webhook's own test only, not another's", async () => {
    await show([hook(1), hook(2)]);
    const openCard = (id: number): HTMLInputElement => {
      document.querySelectorAll<HTMLButtonElement>('.wh-expand')[id - 1]!.click();
      flushSync();
      return document.querySelector<HTMLInputElement>('.wh-body input[placeholder^="Type a message"]')!;
    };
    let field = openCard(1);
    type(field, 'first');
    press(field, 'Enter');
    expect(field.disabled).toBe(true);
    field = openCard(2);
    expect(field.disabled).toBe(false);
    type(field, 'second');
    press(field, 'Enter');
    expect(chat.sent('webhook:execute')).toEqual([
      { webhookId: 1, content: 'first' },
      { webhookId: 2, content: 'second' },
    ]);
    field = openCard(1);
    expect(field.disabled).toBe(true);
    press(field, 'Enter');
    expect(chat.sent('webhook:execute')).toHaveLength(2);
  });

  it('sends a trimmed test message and shows it in its channel once', async () => {
    channelMessages.set({ 11: [] });
    await show([hook(1)]);
    expand();
    const field = document.querySelector<HTMLInputElement>('.wh-body input[placeholder^="Type a message"]')!;
    const send = byText<HTMLButtonElement>('.wh-body button', 'Send');
    type(field, '   ');
    expect(send.disabled).toBe(true);
    press(field, 'Enter');
    expect(chat.sent('webhook:execute')).toEqual([]);
    type(field, ' it works ');
    send.click();
    const message = {
      id: 70,
      channel_id: 11,
      content: 'it works',
      sender_id: null,
      webhook_id: 1,
      created_at: '2030-01-01T00:00:00.000Z',
    };
    chat.reply('webhook:execute', { message });
    await settle();
    chat.socket.fire('channel:message:received', { channelId: 11, serverId: 7, message });
    await settle();
    expect(chat.sent('webhook:execute')).toEqual([{ webhookId: 1, content: 'it works' }]);
    expect(get(channelMessages)[11]?.map((m) => m.id)).toEqual([70]);
    expect(field.value).toBe('');
    expect(toastTexts()).toContain('Test message sent.');
  });

  it('regenerates after a confirmation and shows the new address in clear', async () => {
    await show([hook(1)]);
    byText<HTMLButtonElement>('.wh-expand', '').click();
    flushSync();
    byText<HTMLButtonElement>('.wh-body button', 'Regenerate token').click();
    await settle();
    expect(openDialogs()[0]?.message).toBe('Generate a new token? The current URL will stop working immediately.');
    await answerDialog(true);
    chat.reply('webhook:regenerate', { webhook: hook(1, { token: 'fresh' }) });
    await settle();
    expect(urlField().type).toBe('text');
    expect(urlField().value).toBe(`${chatBaseUrl}/api/webhooks/1/fresh`);
    expect(toastTexts()).toContain('New token generated.');
  });

  it('deletes after a danger confirmation naming it', async () => {
    await show([hook(1)]);
    expand();
    byText<HTMLButtonElement>('.wh-body button', 'Delete').click();
    await settle();
    const asked = openDialogs()[0];
    expect(asked?.message).toBe('Delete the "hook1" webhook? Any integration using it will stop working.');
    expect(asked?.variant).toBe('danger');
    await answerDialog(true);
    chat.reply('webhook:delete', {});
    await settle();
    expect(names()).toEqual([]);
    expect(document.body.textContent).toContain('No webhooks yet.');
  });

  it('refuses a picture of a type uploads do not take, without a cropper', async () => {
    await show([hook(1)]);
    document.querySelector<HTMLButtonElement>('.wh-head-avatar')!.click();
    const chooser = document.querySelector<HTMLInputElement>('input.chooser')!;
    Object.defineProperty(chooser, 'files', {
      value: [new File(['hi'], 'notes.txt', { type: 'text/plain' })],
      configurable: true,
    });
    chooser.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(toastTexts()).toEqual(['Something went wrong.']);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
