import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelMessage } from '$core/records';
import { activeChannelId, channelMessages, channelServerMap, resetAccountStores, toasts } from '$core/stores';
import type { ChatLink } from '$core/api/chat-link';
import { ackSocket, failingLink, flush, type AckSocket } from '$core/testing/ack-socket';
import { createSendRate, type SendRate } from '../messaging/send-rate';
import { uploadOver } from '../testing/messaging-fixtures';
import { channelUnread, firstUnreadByChannel, serversWithUnread } from '$core/unread';
import { bindChannelMessageEvents } from './channel-events';
import { createChannelMessaging, type ChannelMessaging } from './channel-messaging.service';

let chat: AckSocket;
let now: number;
let rate: SendRate;
let channels: ChannelMessaging;
let unbind: () => void;

// The channel messaging of the page on a link; files are uploaded through the socket as well.
const messagingOn = (link: ChatLink): ChannelMessaging => {
  let nextId = 0;
  return createChannelMessaging({
    link,
    handleRateLimitError: rate.handleRateLimitError,
    connected: chat.connected,
    upload: uploadOver(chat),
    newId: () => `client-id-${++nextId}`,
  });
};

beforeEach(() => {
  chat = ackSocket();
  now = 50_000;
  rate = createSendRate({ now: () => now });
  channels = messagingOn(chat.link);
  unbind = bindChannelMessageEvents(chat.socket.asSocket(), channels);
});

afterEach(() => {
  unbind();
  resetAccountStores();
  toasts.clear();
  vi.restoreAllMocks();
});

// A message as the service sends it: optional fields left out.
const raw = (id: number, channelId = 10, extra: Record<string, unknown> = {}) => ({
  id,
  sender_id: 2,
  content: `m${id}`,
  created_at: '2024-05-01T10:00:00Z',
  channel_id: channelId,
  sender_username: 'bo',
  ...extra,
});

const ids = (channelId: number): number[] => (get(channelMessages)[channelId] ?? []).map((m) => m.id);
const push = (payload: unknown): void => chat.socket.fire('channel:message:received', payload);
const historyOf = (channelId: number) => get(channels.historyByChannel)[channelId];

describe('received messages and unread counts', () => {
  it('count unless the channel is the selected one; the first unread id is kept; a repeat counts nothing', () => {
    activeChannelId.set(10);
    push({ channelId: 10, serverId: 1, message: raw(1) });
    expect(get(channelUnread)).toEqual({});
    push({ channelId: 11, serverId: 1, message: raw(2, 11) });
    push({ channelId: 11, serverId: 1, message: raw(3, 11) });
    push({ channelId: 11, serverId: 1, message: raw(3, 11) });
    expect(get(channelUnread)).toEqual({ 11: 2 });
    expect(get(firstUnreadByChannel)).toEqual({ 11: 2 });
    expect([ids(10), ids(11)]).toEqual([[1], [2, 3]]);
    expect(get(serversWithUnread)).toEqual(new Set([1]));
  });

  it('are normalised, and filed under the message channel when the push names none', () => {
    push({ message: raw(4, 12, { embeds: 'nope' }) });
    expect(get(channelMessages)[12]).toEqual([
      {
        ...raw(4, 12),
        media: [],
        has_media: false,
        reply_to_id: null,
        edited_at: null,
        reactions: null,
        bot_id: null,
        webhook_id: null,
        embeds: [],
      },
    ]);
  });

  it.each([
    ['a server id of 0', { serverId: 0 }, {}],
    ['no server id', {}, {}],
    ['a server id', { serverId: 5 }, { 13: 5 }],
  ])('%s: the channel-to-server map becomes %j', (_n, extra, map) => {
    push({ channelId: 13, message: raw(5, 13), ...extra });
    expect(get(channelServerMap)).toEqual(map);
  });

  it('a push without a message is ignored', () => {
    push({ channelId: 10 });
    push(null);
    expect(get(channelMessages)).toEqual({});
  });
});

describe('edits, deletions and reactions', () => {
  beforeEach(() => {
    const list = (...rows: ReturnType<typeof raw>[]) => rows as unknown as ChannelMessage[];
    channelMessages.set({ 10: list(raw(1), raw(2)), 11: list(raw(1, 11)) });
  });

  it('change the message only in the channel the push names', () => {
    const edited = { channelId: 10, messageId: '1', content: 'new', edited_at: '2024-05-01T11:00:00Z' };
    chat.socket.fire('channel:message:edited', edited);
    chat.socket.fire('channel:message:reaction:updated', { channelId: 10, messageId: 2, reactions: { '👍': [2] } });
    expect(get(channelMessages)[10]).toMatchObject([
      { id: 1, content: 'new', edited_at: '2024-05-01T11:00:00Z' },
      { id: 2, reactions: { '👍': [2] } },
    ]);
    expect(get(channelMessages)[11][0].content).toBe('m1');
    chat.socket.fire('channel:message:reaction:updated', { channelId: 10, messageId: 2 });
    expect(get(channelMessages)[10][1].reactions).toBeNull();
    chat.socket.fire('channel:message:deleted', { channelId: 10, messageId: 1 });
    expect([ids(10), ids(11)]).toEqual([[2], [1]]);
  });

  it('for a channel never loaded create no list; without a message id change nothing', () => {
    const before = get(channelMessages);
    chat.socket.fire('channel:message:edited', { channelId: 99, messageId: 1, content: 'x' });
    chat.socket.fire('channel:message:deleted', { channelId: 10 });
    expect(get(channelMessages)).toBe(before);
  });
});

// The paging itself is the timeline's (timeline.test.ts); here, what a channel asks for.
describe('history', () => {
  beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));

  it('asks for the pages of a channel, and warns under its tag', async () => {
    const failing = channels.ensureChannelHistory(10);
    chat.reply('channel:messages:history', { error: 'Service unavailable' });
    await failing;
    expect(historyOf(10)).toMatchObject({ status: 'error', loaded: false, error: 'Service unavailable' });
    const retry = channels.retryChannelHistory(10);
    chat.reply('channel:messages:history', { messages: [raw(60), raw(61)], hasMore: true });
    await retry;

    const failed = channels.loadMoreChannelHistory(10);
    chat.reply('channel:messages:history', { error: 'timed out' });
    expect(await failed).toBe(false);
    const older = channels.loadMoreChannelHistory(10);
    chat.reply('channel:messages:history', { messages: [raw(58), raw(59)], hasMore: false });
    expect(await older).toBe(false);
    expect(ids(10)).toEqual([58, 59, 60, 61]);
    expect(historyOf(10)).toEqual({ status: 'ready', loaded: true, hasMore: false, error: null });
    expect(chat.sent('channel:messages:history')).toEqual([
      { channelId: 10, limit: 50 },
      { channelId: 10, limit: 50 },
      { channelId: 10, limit: 50, before: 60 },
      { channelId: 10, limit: 50, before: 60 },
    ]);
    expect(vi.mocked(console.warn).mock.calls).toEqual([
      ['[channels] history failed:', 'Service unavailable'],
      ['[channels] loadMore failed:', 'timed out'],
    ]);
  });

  it('sign-out forgets the history of every channel', async () => {
    const loading = channels.loadChannelHistory(10);
    channels.reset();
    chat.reply('channel:messages:history', { messages: [raw(1)] });
    await loading;
    expect(get(channelMessages)).toEqual({});
    expect(get(channels.historyByChannel)).toEqual({});
  });
});

describe('sending', () => {
  it('sends the trimmed text and appends the stored message once, whether or not its push came first', async () => {
    const sent = channels.sendChannelMessage(10, '  hello  ', { replyToId: 7 });
    expect(chat.sent('channel:message:send')).toEqual([
      { channelId: 10, content: 'hello', replyToId: 7, mediaIds: [], clientMessageId: 'client-id-1' },
    ]);
    activeChannelId.set(10);
    push({ channelId: 10, message: raw(80) });
    chat.reply('channel:message:send', { message: raw(80) });
    expect(await sent).toMatchObject({ id: 80, media: [], embeds: [] });
    expect(ids(10)).toEqual([80]);
  });

  it('media alone is sent as a zero-width space; blank text without media sends nothing', async () => {
    expect(await channels.sendChannelMessage(10, '   ')).toBeNull();
    expect(chat.sent('channel:message:send')).toEqual([]);
    void channels.sendChannelMessage(10, ' ', { mediaIds: [4] });
    expect(chat.sent('channel:message:send')).toEqual([
      { channelId: 10, content: '\u200b', replyToId: null, mediaIds: [4], clientMessageId: 'client-id-1' },
    ]);
  });

  it('slow mode: a refusal with its wait cools every composer down that long and warns, no danger toast', async () => {
    const sent = channels.sendChannelMessage(10, 'again');
    chat.reply('channel:message:send', { error: 'Slow mode', code: 'rate_limit', retryAfterMs: 10_000 });
    expect(await sent).toBeNull();
    expect(get(rate.composerCooldownUntil)).toBe(now + 10_000);
    expect(get(toasts).map((t) => `${t.kind}: ${t.message}`)).toEqual([
      "warning: Whoa there! You're sending messages too fast.",
    ]);
    expect(get(channelMessages)).toEqual({});
  });

  it('any other failure shows the service text, or the fallback', async () => {
    const refused = channels.sendChannelMessage(10, 'hi');
    chat.reply('channel:message:send', { error: 'Missing permission' });
    expect(await refused).toBeNull();
    const silent = messagingOn(failingLink(new Error(''), new Error(''), new Error('')));
    expect(await silent.sendChannelMessage(10, 'hi')).toBeNull();
    await silent.actions.editMessage(1, 'x');
    await silent.actions.addReaction(1, '👍');
    expect(get(toasts).map((t) => t.message)).toEqual([
      'Missing permission',
      "Couldn't send message.",
      "Couldn't edit.",
      "Couldn't add reaction.",
    ]);
  });

  it('holds a message while the connection is down, and uploads its files to the channel server when it goes', async () => {
    chat.drop();
    const file = new File(['a'], 'a.png', { type: 'image/png' });
    expect(await channels.sendChannelMessage(10, 'pic', { files: [file], serverId: 3 })).toBe('held');
    expect(get(channels.held).map((m) => [m.place, m.text, m.files, m.state])).toEqual([['chan:10', 'pic', 1, 'waiting']]);
    chat.socket.open();
    await flush();
    expect(chat.sent('media:upload')).toEqual([
      { data: new ArrayBuffer(0), mimeType: 'image/png', originalName: 'a.png', serverId: 3 },
    ]);
    chat.reply('media:upload', { mediaId: 21 });
    await flush();
    expect(chat.sent('channel:message:send')).toEqual([
      { channelId: 10, content: 'pic', replyToId: null, mediaIds: [21], clientMessageId: 'client-id-1' },
    ]);
    chat.reply('channel:message:send', { message: raw(90) });
    await flush();
    expect(ids(10)).toEqual([90]);
    expect(get(channels.held)).toEqual([]);
  });

  it('edits, deletions and reactions only ask the service; a blank edit asks nothing', async () => {
    await channels.actions.editMessage(1, '   ');
    void channels.actions.editMessage(1, ' fixed ');
    void channels.actions.deleteMessage(2);
    void channels.actions.removeReaction(3, '👍');
    await flush();
    expect(chat.socket.emitted.map(([event, payload]) => [event, payload])).toEqual([
      ['channel:message:edit', { messageId: 1, content: 'fixed' }],
      ['channel:message:delete', { messageId: 2 }],
      ['channel:message:reaction:remove', { messageId: 3, reaction: '👍' }],
    ]);
    expect(get(channelMessages)).toEqual({});
  });
});

describe('after a reconnection', () => {
  it('every channel with a list fetches its newest page; what was pushed meanwhile counts unread', async () => {
    activeChannelId.set(12);
    const first = channels.loadChannelHistory(10);
    chat.reply('channel:messages:history', { messages: [raw(60), raw(61)], hasMore: true });
    await first;
    push({ channelId: 11, serverId: 1, message: raw(70, 11) });
    push({ channelId: 12, serverId: 1, message: raw(80, 12) });

    const refreshed = channels.refreshLoadedChannelMessages();
    expect(chat.sent('channel:messages:history').slice(-3)).toEqual([
      { channelId: 10, limit: 50 },
      { channelId: 11, limit: 50 },
      { channelId: 12, limit: 50 },
    ]);
    chat.reply('channel:messages:history', { messages: [raw(61), raw(62), raw(63)], hasMore: true });
    chat.reply('channel:messages:history', { messages: [raw(69, 11), raw(70, 11), raw(71, 11)], hasMore: false });
    chat.reply('channel:messages:history', { messages: [raw(80, 12), raw(81, 12)], hasMore: false });
    await refreshed;

    expect([ids(10), ids(11), ids(12)]).toEqual([[60, 61, 62, 63], [69, 70, 71], [80, 81]]);
    // The selected channel counts nothing; the others count what they missed.
    expect(get(channelUnread)).toEqual({ 10: 2, 11: 2 });
    expect(get(firstUnreadByChannel)).toEqual({ 10: 62, 11: 70 });
  });
});
