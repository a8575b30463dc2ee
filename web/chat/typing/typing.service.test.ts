import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n';
import type { FriendRow, ServerMember, User } from '$core/records';
import { friends, resetAccountStores, serverMembersByServer, user } from '$core/stores';
import { FakeSocket } from '$core/testing/fake-socket';
import { typingText } from './typing-text';
import { createTyping, typersIn, type Typing } from './typing.service';

const begin = 1_700_000_000_000;
let socket: FakeSocket;
let typing: Typing;
// Each emit as [ms since the test began, event].
let sentLog: [number, string][];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(begin);
  socket = new FakeSocket();
  sentLog = [];
  const emit = socket.emit.bind(socket);
  socket.emit = (event: string, ...args: unknown[]) => {
    sentLog.push([Date.now() - begin, event]);
    return emit(event, ...args);
  };
  typing = createTyping({ getSocket: () => socket.asSocket(), now: () => Date.now() });
  typing.initTypingEvents();
});

afterEach(() => {
  typing.reset();
  resetAccountStores();
  vi.useRealTimers();
});

describe('sending typing notices', () => {
  it('ten keystrokes within 2 s send one start, and a stop 3.5 s after the last one', () => {
    for (let i = 0; i < 10; i += 1) {
      typing.noteTyping('channel', 10);
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(10_000);
    expect(sentLog).toEqual([
      [0, 'typing:start'],
      [1_800 + 3_500, 'typing:stop'],
    ]);
    expect(socket.emitted[0]).toEqual(['typing:start', { type: 'channel', targetId: 10 }]);
  });

  it('typing 7 s without a pause sends starts at 0, 3 and 6 s and no stop until the pause', () => {
    for (let t = 0; t <= 7_000; t += 250) {
      typing.noteTyping('dm', 42);
      vi.advanceTimersByTime(250);
    }
    expect(sentLog).toEqual([
      [0, 'typing:start'],
      [3_000, 'typing:start'],
      [6_000, 'typing:start'],
    ]);
    vi.advanceTimersByTime(3_500);
    expect(sentLog.at(-1)).toEqual([7_000 + 3_500, 'typing:stop']);
  });

  it('sending right after typing stops at once and no second stop follows; the next keystroke starts again', () => {
    typing.noteTyping('group', 5);
    vi.advanceTimersByTime(1_000);
    typing.stopTyping('group', 5);
    vi.advanceTimersByTime(10_000);
    typing.noteTyping('group', 5);
    expect(sentLog).toEqual([
      [0, 'typing:start'],
      [1_000, 'typing:stop'],
      [11_000, 'typing:start'],
    ]);
  });

  it('conversations are throttled apart; a missing or zero target sends nothing', () => {
    typing.noteTyping('dm', 42);
    typing.noteTyping('group', 42);
    typing.noteTyping('dm', 0);
    typing.stopTyping('channel', 0);
    expect(socket.emitted).toEqual([
      ['typing:start', { type: 'dm', targetId: 42 }],
      ['typing:start', { type: 'group', targetId: 42 }],
    ]);
  });

  it('sign-out cancels the pending stop, so nothing of it reaches the next connection', () => {
    typing.noteTyping('dm', 42);
    typing.reset();
    vi.advanceTimersByTime(10_000);
    expect(sentLog).toEqual([[0, 'typing:start']]);
  });
});

describe('receiving typing notices', () => {
  const update = (payload: Record<string, unknown>): void =>
    socket.fire('typing:update', { typing: true, type: 'channel', targetId: 10, ...payload });
  const channelTypers = (id = 10) => typersIn(get(typing.typingByChannel), id).map((e) => e.username);

  beforeEach(() => {
    user.set({ id: 1, username: 'me', display_name: 'Me' } as User);
    friends.set([{ id: 2, username: 'ann', display_name: 'Ann' } as FriendRow]);
    serverMembersByServer.set({ 7: [{ id: 3, username: 'bob', display_name: null } as ServerMember] });
  });

  it('an entry lives 6 to 7 s after its last start; a refresh keeps the user in place', () => {
    update({ userId: 2 });
    update({ userId: 3 });
    vi.advanceTimersByTime(4_000);
    update({ userId: 2 });
    expect(channelTypers()).toEqual(['Ann', 'bob']);
    vi.advanceTimersByTime(2_500);
    expect(channelTypers()).toEqual(['Ann']);
    vi.advanceTimersByTime(3_000);
    expect(channelTypers()).toEqual(['Ann']);
    vi.advanceTimersByTime(1_000);
    expect(get(typing.typingByChannel).size).toBe(0);
  });

  it('a stop removes the user at once, and the conversation once nobody is left', () => {
    update({ userId: 2 });
    update({ userId: 2, typing: false });
    expect(get(typing.typingByChannel).has(10)).toBe(false);
  });

  it('a direct-chat notice is filed under its sender whatever its target; groups under the group', () => {
    update({ userId: 2, type: 'dm', targetId: 999 });
    update({ userId: 4, type: 'group', targetId: 8 });
    expect(typersIn(get(typing.typingByConversation), 2)).toMatchObject([{ username: 'Ann' }]);
    expect(typersIn(get(typing.typingByGroup), 8)).toMatchObject([{ username: '4' }]);
    expect(typing.typingStoreFor('dm')).toBe(typing.typingByConversation);
    expect(get(typing.typingByChannel).size).toBe(0);
  });

  it.each([
    ['a user id sent as text', { userId: '2' }],
    ['a target id sent as text', { userId: 2, targetId: '10' }],
    ['an unknown kind', { userId: 2, type: 'voice' }],
    ["the signed-in user's own notice", { userId: 1 }],
  ])('%s is ignored', (_n, payload) => {
    update(payload);
    socket.fire('typing:update', 'junk');
    expect(get(typing.typingByChannel).size).toBe(0);
  });

  it('the handler and the sweep are bound once per page; sign-out forgets every typer', () => {
    typing.initTypingEvents();
    expect(socket.listenerCount('typing:update')).toBe(1);
    update({ userId: 2 });
    typing.reset();
    expect(get(typing.typingByChannel).size).toBe(0);
    update({ userId: 2 });
    expect(channelTypers()).toEqual(['Ann']);
  });
});

describe('the typing line', () => {
  const names = (...list: string[]) => list.map((username) => ({ username }));

  it.each([
    [[], ''],
    [['Ann'], 'Ann is typing…'],
    [['Ann', 'bob'], 'Ann and bob are typing…'],
    [['Ann', 'bob', 'Cy'], 'Several people are typing…'],
  ])('%j reads %j', (typers, text) => {
    expect(typingText(names(...typers), translate)).toBe(text);
  });
});

describe('the page instance', () => {
  it('is reset by sign-out: a pending stop of the old account is never sent', async () => {
    const { getSocket } = await import('$core/api/sockets');
    const { appController } = await import('$core/session/app-controller');
    const { typing: pageTyping } = await import('./typing.service');
    const emit = vi.spyOn(getSocket(), 'emit').mockImplementation(() => getSocket());
    pageTyping.noteTyping('dm', 42);
    await appController.logout();
    vi.advanceTimersByTime(10_000);
    expect(emit.mock.calls).toEqual([['typing:start', { type: 'dm', targetId: 42 }]]);
  });
});
