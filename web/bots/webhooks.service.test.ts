import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ackSocket, failingLink, flush } from '$core/testing/ack-socket';
import { FakeSocket } from '$core/testing/fake-socket';
import { toasts } from '$core/stores';
import { withCreated, withUpdated, channelLabel, cardMenu } from './webhook-manager';
import { bindWebhookEvents, createWebhooks, mergeWebhook, webhookUrl, type Webhook } from './webhooks.service';
import { channel } from '$core/testing/records';

const hook = (id: number, extra: Partial<Webhook> = {}): Webhook => ({
  id,
  name: `hook${id}`,
  channel_id: 2,
  avatar_url: null,
  ...extra,
});

beforeEach(() => toasts.clear());

describe('webhook addresses', () => {
  it('are the service address, the id and the token; empty without a token', () => {
    expect(webhookUrl(hook(4, { token: 'abc' }), 'https://chat.example')).toBe(
      'https://chat.example/api/webhooks/4/abc',
    );
    expect(webhookUrl(hook(4), 'https://chat.example')).toBe('');
    expect(webhookUrl(hook(4, { token: null }), 'https://chat.example')).toBe('');
  });

  it('keep a known token through answers that do not name it, and lose it to one named null', () => {
    const known = hook(1, { token: 'abc' });
    expect(mergeWebhook(known, hook(1, { name: 'renamed' }))).toEqual({ ...known, name: 'renamed' });
    expect(mergeWebhook(known, hook(1, { token: null }))).toEqual(hook(1, { token: null }));
    expect(mergeWebhook(known, hook(1, { token: 'new' })).token).toBe('new');
  });
});

describe('the list', () => {
  it('takes a created webhook once, on top, whichever of push and answer comes first', () => {
    const pushed = withCreated([hook(1)], hook(2));
    expect(withCreated(pushed, hook(2, { token: 'abc' }))).toEqual([hook(2, { token: 'abc' }), hook(1)]);
    expect(withUpdated(withCreated([hook(1)], hook(2, { token: 'abc' })), hook(2, { name: 'x' }))[0]).toEqual(
      hook(2, { name: 'x', token: 'abc' }),
    );
  });

  it('names channels by their text channel, "#?" for another', () => {
    const channels = [channel(2, 'text', { name: 'general' }), channel(3, 'voice', { name: 'talk' })];
    expect(channelLabel(channels, 2)).toBe('#general');
    expect(channelLabel(channels, 3)).toBe('#?');
    expect(channelLabel(channels, 9)).toBe('#?');
  });

  it('offers removing the picture only when there is one', () => {
    const noop = {
      rename: vi.fn(),
      changeAvatar: vi.fn(),
      removeAvatar: vi.fn(),
      copyUrl: vi.fn(),
      regenerate: vi.fn(),
      remove: vi.fn(),
    };
    const labels = (w: Webhook) =>
      cardMenu(w, (k) => k, noop).map((i) => ('separator' in i && i.separator ? '—' : (i as { label: string }).label));
    expect(labels(hook(1, { token: 'sekrit' }))).toEqual([
      'webhooks.renameAction',
      'webhooks.changeAvatar',
      '—',
      'webhooks.copyUrl',
      'webhooks.regenerate',
      '—',
      'webhooks.delete',
    ]);
    expect(labels(hook(1))).not.toContain('webhooks.copyUrl');
    expect(labels(hook(1, { avatar_url: '/api/media/3' }))).toContain('webhooks.removeAvatar');
  });
});

describe('the webhooks module', () => {
  it('sends each request and reads its answer', async () => {
    const chat = ackSocket();
    const receiveMessage = vi.fn();
    const service = createWebhooks({ link: chat.link, receiveMessage });
    const listed = service.listWebhooks(7);
    chat.reply('webhooks:list', { webhooks: [hook(1), { nope: true }] });
    expect(await listed).toEqual([hook(1)]);
    const created = service.createWebhook(2, 'CI');
    chat.reply('webhook:create', { webhook: hook(3, { token: 'tok' }) });
    expect(await created).toEqual(hook(3, { token: 'tok' }));
    const executed = service.executeWebhook(3, 'hello', 7);
    chat.reply('webhook:execute', { message: { id: 50, channel_id: 2, content: 'hello', webhook_id: 3 } });
    await executed;
    expect(receiveMessage).toHaveBeenCalledWith(2, 7, { id: 50, channel_id: 2, content: 'hello', webhook_id: 3 });
    expect(chat.sent('webhook:create')).toEqual([{ channelId: 2, name: 'CI', avatarUrl: null }]);
    expect(chat.sent('webhook:execute')).toEqual([{ webhookId: 3, content: 'hello' }]);
  });

  it('shows the service text, or "Something went wrong.", and gives the failure value', async () => {
    const service = createWebhooks({ link: failingLink(new Error('Webhook not found.'), {}), receiveMessage: vi.fn() });
    expect(await service.regenerateWebhook(1)).toBeNull();
    expect(await service.deleteWebhook(1)).toBe(false);
    expect(get(toasts).map((t) => t.message)).toEqual(['Webhook not found.', 'Something went wrong.']);
  });

  it("hears only its server's pushes until unbound", async () => {
    const socket = new FakeSocket();
    const seen: string[] = [];
    const unbind = bindWebhookEvents(
      7,
      {
        onCreated: (w) => seen.push(`created ${w.id}`),
        onUpdated: (w) => seen.push(`updated ${w.id}`),
        onDeleted: (p) => seen.push(`deleted ${p.webhookId}`),
      },
      socket.asSocket(),
    );
    socket.fire('webhook:created', { serverId: 8, webhook: hook(1) });
    socket.fire('webhook:created', { serverId: 7, webhook: hook(2) });
    socket.fire('webhook:updated', { serverId: 7, webhook: hook(2) });
    socket.fire('webhook:deleted', { serverId: 7, webhookId: 2 });
    unbind();
    socket.fire('webhook:deleted', { serverId: 7, webhookId: 3 });
    await flush();
    expect(seen).toEqual(['created 2', 'updated 2', 'deleted 2']);
  });
});
