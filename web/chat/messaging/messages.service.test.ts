import { get, readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AckError } from '$core/api/ack-request';
import { activeChannelId, activeChat, activeServerId, conversations, messagesByChat, toasts } from '$core/stores';
import { failingLink } from '$core/testing/ack-socket';
import { collect } from '$core/testing/collect';
import { at, dmRow, groupRow, ME, raw, stored } from '$core/testing/records';
import { messagingFixture, type MessagingFixture } from '../testing/messaging-fixtures';
import { seedUnread } from '$core/testing/unread';
import type { HeldMessage, HeldState } from '../timeline/outbox';
import { firstUnreadByChat, unreadByChat } from '$core/unread';
import { createMessaging, type Messaging } from './messages.service';

let f: MessagingFixture;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2030-01-01T00:00:00Z'));
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  f = messagingFixture();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => vi.advanceTimersByTimeAsync(0);
const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));
const ids = (key: string) => get(messagesByChat)[key]?.map((m) => m.id);
const clientId = (payload: unknown) => (payload as { clientMessageId?: string }).clientMessageId;
// A held message of the chat with user 2, as the composer lists it.
const held = (n: number, text: string, state: HeldState, extra: Partial<HeldMessage> = {}): HeldMessage => ({
  id: `client-id-${n}`,
  place: 'dm:2',
  text,
  files: 0,
  state,
  error: null,
  ...extra,
});

describe('sending', () => {
  it('appends the acknowledged message once, whether its push comes after or before the acknowledgement', async () => {
    conversations.set([dmRow(3, 1), dmRow(2, 0)]);
    const lists = collect(messagesByChat);
    const sending = f.messaging.sendMessage({ kind: 'dm', userId: 2 }, '  hello  ', { replyToId: 40 });
    expect(f.chat.sent('message:send')).toEqual([
      { recipientId: 2, content: 'hello', replyToId: 40, mediaIds: [], clientMessageId: 'client-id-1' },
    ]);
    // Nothing is shown before the acknowledgement.
    expect(lists).toEqual([{}]);
    f.chat.reply('message:send', { message: raw(50, ME, 'hello') });
    expect(await sending).toEqual(stored(50, ME, 'hello'));
    f.messaging.receiveDirectMessage(ME, 2, raw(50, ME, 'hello'));
    expect(lists).toEqual([{}, { 'dm:2': [stored(50, ME, 'hello')] }]);
    expect(get(conversations).map((c) => [c.type === 'dm' && c.other_user_id, c.last_message_at])).toEqual([
      [2, at(50)],
      [3, at(1)],
    ]);

    // The push of the next message wins the race against its acknowledgement.
    const second = f.messaging.sendMessage({ kind: 'dm', userId: 2 }, 'again');
    f.messaging.receiveDirectMessage(ME, 2, raw(51, ME, 'again'));
    f.chat.reply('message:send', { message: raw(51, ME, 'again') });
    await second;
    expect(ids('dm:2')).toEqual([50, 51]);
    expect(f.chat.sent('conversations:list')).toEqual([]);
  });

  it('sends media alone with the placeholder content, and blank text without media not at all', async () => {
    expect(await f.messaging.sendMessage({ kind: 'dm', userId: 2 }, '   ')).toBeNull();
    expect(await f.messaging.sendMessage({ kind: 'e2ee', convId: 4 }, 'secret')).toBeNull();
    expect(f.chat.socket.emitted).toEqual([]);

    const sending = f.messaging.sendMessage({ kind: 'group', groupId: 9 }, ' ', { mediaIds: [7, 8] });
    expect(f.chat.sent('group:message:send')).toEqual([
      { groupId: 9, content: '\u200b', replyToId: null, mediaIds: [7, 8], clientMessageId: 'client-id-1' },
    ]);
    f.chat.reply('group:message:send', { message: { ...raw(60, ME, '\u200b'), media: [{ media_id: 7 }] } });
    expect(await sending).toMatchObject({ id: 60, has_media: true });
    expect(ids('group:9')).toEqual([60]);
  });

  it('moves the group row first, and reloads the list after a first message to a new partner', async () => {
    conversations.set([dmRow(3, 5), groupRow(9, 1)]);
    const toGroup = f.messaging.sendMessage({ kind: 'group', groupId: 9 }, 'hi all');
    f.chat.reply('group:message:send', { message: raw(70, ME) });
    await toGroup;
    expect(get(conversations).map((c) => c.id)).toEqual([9, 103]);

    const toNew = f.messaging.sendMessage({ kind: 'dm', userId: 4 }, 'hello stranger');
    f.chat.reply('message:send', { message: raw(71, ME) });
    await toNew;
    expect(ids('dm:4')).toEqual([71]);
    expect(f.chat.socket.emitted.at(-1)?.[0]).toBe('conversations:list');
    f.chat.reply('conversations:list', { conversations: [dmRow(4, 11), dmRow(3, 5), groupRow(9, 10)] });
    await flush();
    expect(get(conversations).map((c) => c.id)).toEqual([104, 103, 9]);
  });

  it.each([
    ['a refusal shows the service text', { error: 'You are not friends' }, 'You are not friends'],
    ['an acknowledgement without a message shows the fallback', { ok: true }, "Couldn't send message."],
  ])('%s and inserts nothing', async (_name, answer, shown) => {
    const lists = collect(messagesByChat);
    const sending = f.messaging.sendMessage({ kind: 'dm', userId: 2 }, 'hello');
    f.chat.reply('message:send', answer);
    expect(await sending).toBeNull();
    expect(lists).toEqual([{}]);
    expect(toastList()).toEqual([{ kind: 'danger', message: shown }]);
  });

  it('waits 15 s for the acknowledgement, then holds the message unanswered until it is sent again under its id', async () => {
    const sending = f.messaging.sendMessage({ kind: 'dm', userId: 2 }, 'hello');
    await vi.advanceTimersByTimeAsync(14_999);
    // While its first attempt is out the message is its composer's, not the held list's.
    expect(get(f.messaging.held)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await sending).toBe('held');
    expect(toastList()).toEqual([]);
    expect(get(f.messaging.held)).toEqual([held(1, 'hello', 'unanswered')]);
    // A late acknowledgement is not reconciled, and nothing goes again by itself.
    f.chat.reply('message:send', { message: raw(50, ME) });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(f.chat.sent('message:send')).toHaveLength(1);
    expect(get(messagesByChat)).toEqual({});

    f.messaging.retryHeld('client-id-1');
    expect(f.chat.sent('message:send').map(clientId)).toEqual(['client-id-1', 'client-id-1']);
    // The service stored it the first time: it answers with that message.
    f.chat.reply('message:send', { message: raw(50, ME, 'hello') });
    await flush();
    expect(ids('dm:2')).toEqual([50]);
    expect(get(f.messaging.held)).toEqual([]);
  });

  it('a rate-limit refusal starts the cooldown with the service wait and warns instead of failing', async () => {
    const sending = f.messaging.sendMessage({ kind: 'dm', userId: 2 }, 'hello');
    f.chat.reply('message:send', { error: 'Slow down', code: 'rate_limit', retryAfterMs: 12_000 });
    expect(await sending).toBeNull();
    expect(get(f.rate.composerCooldownUntil)).toBe(Date.now() + 12_000);
    expect(toastList()).toEqual([{ kind: 'warning', message: "Whoa there! You're sending messages too fast." }]);
    expect(get(messagesByChat)).toEqual({});
  });
});

describe('while the connection is down', () => {
  const toBen = { kind: 'dm', userId: 2 } as const;

  it('holds each message whole and sends them oldest first, one at a time, under their ids once connected', async () => {
    f.chat.drop();
    expect(await f.messaging.sendMessage(toBen, ' first ')).toBe('held');
    expect(await f.messaging.sendMessage(toBen, 'second', { replyToId: 40 })).toBe('held');
    expect(f.chat.sent('message:send')).toEqual([]);
    expect(get(f.messaging.held)).toEqual([held(1, 'first', 'waiting'), held(2, 'second', 'waiting')]);
    expect(get(messagesByChat)).toEqual({});

    f.chat.socket.open();
    expect(f.chat.sent('message:send')).toEqual([
      { recipientId: 2, content: 'first', replyToId: null, mediaIds: [], clientMessageId: 'client-id-1' },
    ]);
    expect(get(f.messaging.held).map((m) => m.state)).toEqual(['sending', 'waiting']);
    f.chat.reply('message:send', { message: raw(50, ME, 'first') });
    await flush();
    expect(f.chat.sent('message:send').slice(1)).toEqual([
      { recipientId: 2, content: 'second', replyToId: 40, mediaIds: [], clientMessageId: 'client-id-2' },
    ]);
    f.chat.reply('message:send', { message: raw(51, ME, 'second') });
    await flush();
    expect(ids('dm:2')).toEqual([50, 51]);
    expect(get(f.messaging.held)).toEqual([]);
  });

  it('a send the drop cut off goes again under the same id, and its message is listed once', async () => {
    const sending = f.messaging.sendMessage(toBen, 'hello');
    f.chat.drop();
    expect(await sending).toBe('held');
    expect(get(f.messaging.held)).toEqual([held(1, 'hello', 'waiting')]);
    f.chat.socket.open();
    await flush();
    expect(f.chat.sent('message:send').map(clientId)).toEqual(['client-id-1', 'client-id-1']);
    // The first attempt's answer is one nobody waits for any more; the second brings the message.
    f.chat.reply('message:send', { message: raw(50, ME, 'hello') });
    f.chat.reply('message:send', { message: raw(50, ME, 'hello') });
    await flush();
    expect(ids('dm:2')).toEqual([50]);
    expect(get(f.messaging.held)).toEqual([]);
  });

  it('a held message the service refuses stays listed with the refusal until it is retried or discarded', async () => {
    f.chat.drop();
    await f.messaging.sendMessage(toBen, 'hi');
    await f.messaging.sendMessage(toBen, 'bye');
    f.chat.socket.open();
    f.chat.reply('message:send', { error: 'You are not friends' });
    await flush();
    expect(get(f.messaging.held)).toEqual([
      held(1, 'hi', 'refused', { error: 'You are not friends' }),
      held(2, 'bye', 'sending'),
    ]);
    expect(toastList()).toEqual([]);
    f.chat.reply('message:send', { message: raw(52, ME, 'bye') });
    await flush();

    f.messaging.retryHeld('client-id-1');
    expect(f.chat.sent('message:send').map(clientId)).toEqual(['client-id-1', 'client-id-2', 'client-id-1']);
    f.chat.reply('message:send', { error: 'You are not friends' });
    await flush();
    f.messaging.discardHeld('client-id-1');
    expect(get(f.messaging.held)).toEqual([]);
    expect(ids('dm:2')).toEqual([52]);
  });

  it('a held message refused for its rate goes again after the wait the service names, silently', async () => {
    f.chat.drop();
    await f.messaging.sendMessage(toBen, 'quick');
    f.chat.socket.open();
    f.chat.reply('message:send', { error: 'Slow down', code: 'rate_limit', retryAfterMs: 3_000 });
    await flush();
    expect(get(f.messaging.held)).toEqual([held(1, 'quick', 'waiting')]);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(f.chat.sent('message:send')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.chat.sent('message:send').map(clientId)).toEqual(['client-id-1', 'client-id-1']);
    expect(toastList()).toEqual([]);
  });

  it('uploads the files of a held message when it goes out, and sends them with it', async () => {
    f.chat.drop();
    const files = [new File(['a'], 'a.png', { type: 'image/png' }), new File(['b'], 'b.png', { type: 'image/png' })];
    await f.messaging.sendMessage(toBen, 'look', { files });
    expect(get(f.messaging.held)).toEqual([held(1, 'look', 'waiting', { files: 2 })]);
    expect(f.uploaded).toEqual([]);
    f.chat.socket.open();
    await flush();
    f.chat.reply('media:upload', { mediaId: 11 });
    await flush();
    f.chat.reply('media:upload', { mediaId: 12 });
    await flush();
    expect(f.uploaded).toEqual(['a.png', 'b.png']);
    expect(f.chat.sent('message:send')).toEqual([
      { recipientId: 2, content: 'look', replyToId: null, mediaIds: [11, 12], clientMessageId: 'client-id-1' },
    ]);
  });

  it('sign-out forgets what the account held', async () => {
    f.chat.drop();
    await f.messaging.sendMessage(toBen, 'left behind');
    f.messaging.reset();
    expect(get(f.messaging.held)).toEqual([]);
    f.chat.socket.open();
    expect(f.chat.sent('message:send')).toEqual([]);
  });
});

// The paging itself is the timeline's (timeline.test.ts); here, what the direct and group chats ask for.
describe('history', () => {
  it('asks for the pages of a direct or group chat, and warns under its tag', async () => {
    const dm = f.messaging.openDM(2);
    const group = f.messaging.loadHistory({ kind: 'group', groupId: 9 });
    f.chat.reply('messages:history', { messages: [raw(150, 2), raw(151, ME)], hasMore: true });
    f.chat.reply('messages:history', { error: 'Database busy' });
    await Promise.all([dm, group]);
    expect(get(f.messaging.historyByChat)).toEqual({
      'dm:2': { status: 'ready', loaded: true, hasMore: true, error: null },
      'group:9': { status: 'error', loaded: false, hasMore: false, error: 'Database busy' },
    });

    const older = f.messaging.loadMoreHistory({ kind: 'dm', userId: 2 });
    f.chat.reply('messages:history', { error: 'Try later' });
    expect(await older).toBe(false);
    const retry = f.messaging.retryHistory({ kind: 'dm', userId: 2 });
    f.chat.reply('messages:history', { messages: [raw(149, 2)], hasMore: false });
    await retry;
    expect(ids('dm:2')).toEqual([149, 150, 151]);
    expect(f.chat.sent('messages:history')).toEqual([
      { recipientId: 2, limit: 50 },
      { groupId: 9, limit: 50 },
      { recipientId: 2, limit: 50, before: 150 },
      { recipientId: 2, limit: 50, before: 150 },
    ]);
    expect(vi.mocked(console.warn).mock.calls).toEqual([
      ['[dms] history load failed:', 'Database busy'],
      ['[dms] loadMore failed:', 'Try later'],
    ]);
  });

  it('sign-out forgets the history of every chat', async () => {
    const opening = f.messaging.openDM(2);
    f.messaging.reset();
    f.chat.reply('messages:history', { messages: [raw(1, 2)], hasMore: false });
    await opening;
    expect(get(messagesByChat)).toEqual({});
    expect(get(f.messaging.historyByChat)).toEqual({});
  });
});

describe('opening and closing chats', () => {
  it('opening a chat leaves the server view and clears its unread count', async () => {
    activeServerId.set(5);
    activeChannelId.set(6);
    seedUnread({ chat: 'group:9' }, 3);
    seedUnread({ chat: 'dm:2' }, 1);
    const opening = f.messaging.openGroup(9);
    expect([get(activeServerId), get(activeChannelId), get(activeChat)]).toEqual([null, null, { kind: 'group', groupId: 9 }]);
    expect(get(unreadByChat)).toEqual({ 'dm:2': 1 });
    f.chat.reply('messages:history', { messages: [], hasMore: false });
    await opening;
    f.messaging.closeChat();
    expect(get(activeChat)).toBeNull();
  });

  it('hiding the open conversation closes it at once; a failed hide brings the row back', async () => {
    conversations.set([dmRow(2, 3), dmRow(3, 2)]);
    activeChat.set({ kind: 'dm', userId: 2 });
    const hiding = f.messaging.closeDMConversation(2);
    expect(get(conversations).map((c) => c.id)).toEqual([103]);
    expect(get(activeChat)).toBeNull();
    expect(f.chat.sent('conversation:hide')).toEqual([{ otherUserId: 2 }]);
    f.chat.reply('conversation:hide', { error: 'nope' });
    await flush();
    expect(console.warn).toHaveBeenCalledWith('[dms] hide conversation failed:', 'nope');
    f.chat.reply('conversations:list', { conversations: [dmRow(2, 3), dmRow(3, 2)] });
    await hiding;
    expect(get(conversations).map((c) => c.id)).toEqual([102, 103]);
  });
});

describe('the conversation list', () => {
  it('takes the service order, keeping a row that a push moved forward during the request', async () => {
    conversations.set([dmRow(2, 1), dmRow(3, 2)]);
    const refreshing = f.messaging.refreshConversations();
    f.messaging.receiveDirectMessage(2, ME, raw(40, 2));
    f.chat.reply('conversations:list', { conversations: [dmRow(3, 2), groupRow(9, 1), dmRow(2, 1)] });
    await refreshing;
    expect(get(conversations).map((c) => [c.id, c.last_message_at])).toEqual([
      [102, at(40)],
      [103, at(2)],
      [9, at(1)],
    ]);
  });

  it('runs a refresh asked for during another once more afterwards, and keeps the list on failure', async () => {
    const first = f.messaging.refreshConversations();
    const second = f.messaging.refreshConversations();
    const third = f.messaging.refreshConversations();
    expect(f.chat.sent('conversations:list')).toHaveLength(1);
    f.chat.reply('conversations:list', { conversations: [dmRow(2)] });
    await first;
    expect(f.chat.sent('conversations:list')).toHaveLength(2);
    f.chat.reply('conversations:list', { error: 'down' });
    await Promise.all([second, third]);
    expect(get(conversations).map((c) => c.id)).toEqual([102]);
    expect(console.warn).toHaveBeenCalledWith('[dms] conversations refresh failed:', 'down');
  });
});

describe('edits, deletions and reactions', () => {
  it('only asks the service; the lists change through its pushes', async () => {
    messagesByChat.set({ 'dm:2': [stored(5, 2)] });
    const lists = collect(messagesByChat);
    const edit = f.messaging.actions.editMessage(5, ' better ');
    void f.messaging.actions.editMessage(5, '   ');
    const del = f.messaging.actions.deleteMessage(5);
    const add = f.messaging.actions.addReaction(5, '👍');
    const remove = f.messaging.actions.removeReaction(5, '👍');
    expect(f.chat.socket.emitted.map((e) => e.slice(0, 2))).toEqual([
      ['message:edit', { messageId: 5, content: 'better' }],
      ['message:delete', { messageId: 5 }],
      ['message:reaction:add', { messageId: 5, reaction: '👍' }],
      ['message:reaction:remove', { messageId: 5, reaction: '👍' }],
    ]);
    for (const event of ['message:edit', 'message:delete', 'message:reaction:add', 'message:reaction:remove']) {
      f.chat.reply(event, {});
    }
    await Promise.all([edit, del, add, remove]);
    expect(lists).toHaveLength(1);
    expect(toastList()).toEqual([]);
  });

  it.each([
    ['edit', (m: Messaging) => m.actions.editMessage(5, 'x'), "Couldn't edit."],
    ['delete', (m: Messaging) => m.actions.deleteMessage(5), "Couldn't delete."],
    ['reaction add', (m: Messaging) => m.actions.addReaction(5, '👍'), "Couldn't add reaction."],
    ['reaction remove', (m: Messaging) => m.actions.removeReaction(5, '👍'), "Couldn't remove reaction."],
  ])('a failed %s shows the service text, else its fallback', async (_name, act, fallback) => {
    const failing = createMessaging({
      link: failingLink(new AckError('Not yours'), new Error('')),
      handleRateLimitError: f.rate.handleRateLimitError,
      connected: readable(true),
      upload: () => Promise.reject(new Error('no uploads here')),
      newId: () => 'client-id',
    });
    await act(failing);
    await act(failing);
    expect(toastList()).toEqual([
      { kind: 'danger', message: 'Not yours' },
      { kind: 'danger', message: fallback },
    ]);
  });
});

describe('local messages', () => {
  it('injects a call log without counting it unread and moves its row first', () => {
    conversations.set([dmRow(3, 5), dmRow(2, 1)]);
    f.messaging.injectLocalMessage('dm:2', { ...raw(30, 2), call_meta: { status: 'missed', duration: 0 } });
    f.messaging.injectLocalMessage('dm:2', raw(30, 2));
    expect(get(messagesByChat)['dm:2']).toEqual([stored(30, 2, 'm30', { call_meta: { status: 'missed', duration: 0 } })]);
    expect(get(conversations).map((c) => c.id)).toEqual([102, 103]);
    expect(get(unreadByChat)).toEqual({});
  });
});

describe('after a reconnection', () => {
  const dm2 = { kind: 'dm', userId: 2 } as const;

  async function loaded(target: typeof dm2 | { kind: 'group'; groupId: number }, ...messages: ReturnType<typeof raw>[]) {
    const loading = f.messaging.loadHistory(target);
    f.chat.reply('messages:history', { messages, hasMore: true });
    await loading;
  }

  it('every chat with a list fetches its newest page; what others sent meanwhile counts unread', async () => {
    await loaded(dm2, raw(10, 2), raw(11, ME));
    await loaded({ kind: 'group', groupId: 9 }, raw(20, 3));
    activeChat.set({ kind: 'group', groupId: 9 });
    const refreshed = f.messaging.refreshLoadedChats();
    expect(f.chat.sent('messages:history').slice(-2)).toEqual([
      { recipientId: 2, limit: 50 },
      { groupId: 9, limit: 50 },
    ]);
    f.chat.reply('messages:history', { messages: [raw(10, 2), raw(11, ME), raw(12, 2), raw(13, ME), raw(14, 2)], hasMore: true });
    f.chat.reply('messages:history', { messages: [raw(20, 3), raw(21, 3)], hasMore: false });
    await refreshed;
    expect([ids('dm:2'), ids('group:9')]).toEqual([
      [10, 11, 12, 13, 14],
      [20, 21],
    ]);
    // Own messages and the open chat count nothing.
    expect(get(unreadByChat)).toEqual({ 'dm:2': 2 });
    expect(get(firstUnreadByChat)).toEqual({ 'dm:2': 12 });
  });
});
