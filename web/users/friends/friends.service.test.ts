import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FriendRequestRow, FriendRow } from '$core/records';
import {
  friendRequests,
  friends,
  incomingRequests,
  onlineFriends,
  outgoingRequests,
  resetAccountStores,
  sortedFriends,
  toasts,
} from '$core/stores';
import { ackSocket, type AckSocket } from '$core/testing/ack-socket';
import { me } from '$core/testing/records';
import { blankFriendNameText, createFriendService, type FriendService } from './friends.service';

const flush = async (): Promise<void> => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

const person = (id: number, name: string, extra: Record<string, unknown> = {}) => ({
  ...me,
  id,
  username: name.toLowerCase(),
  display_name: name,
  ...extra,
});

const friend = (id: number, name: string, extra: Partial<FriendRow> = {}): FriendRow => ({
  ...person(id, name),
  online: true,
  nickname: null,
  ...extra,
});

let chat: AckSocket;
let service: FriendService;

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat = ackSocket();
  service = createFriendService({ link: chat.link });
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('loading', () => {
  it('normalises friends and derives the online, sorted, incoming and outgoing lists', async () => {
    const load = Promise.all([service.refreshFriends(), service.refreshFriendRequests()]);
    expect([chat.sent('friend:list'), chat.sent('friend:requests')]).toEqual([[undefined], [undefined]]);
    chat.reply('friend:list', {
      friends: [
        person(2, 'Zed', { online: 1, status: 'dnd' }),
        person(3, 'amy', { online: false, status: 'dnd' }),
        person(4, 'Bob', { online: true, status: '', user_status: 'idle' }),
        person(5, 'Cleo', { online: true, status: undefined }),
        person(6, 'Dan', { online: true, status: 'offline' }),
        { username: 'no id' },
      ],
    });
    chat.reply('friend:requests', {
      requests: [person(8, 'In', { type: 'incoming' }), person(9, 'Out', { type: 'outgoing' })],
    });
    await load;
    expect(get(friends).map((f) => [f.id, f.online, f.status])).toEqual([
      [2, true, 'dnd'],
      [3, false, 'offline'],
      [4, true, 'idle'],
      [5, true, 'online'],
      [6, true, 'offline'],
    ]);
    // Online means online and not "offline"; sorted puts online first, each half by name.
    expect(get(onlineFriends).map((f) => f.display_name)).toEqual(['Bob', 'Cleo', 'Zed']);
    expect(get(sortedFriends).map((f) => f.display_name)).toEqual(['Bob', 'Cleo', 'Dan', 'Zed', 'amy']);
    expect(get(incomingRequests).map((r) => r.id)).toEqual([8]);
    expect(get(outgoingRequests).map((r) => r.id)).toEqual([9]);
  });

  it('an answer without lists empties them; a failure keeps them and only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    friends.set([friend(2, 'Zed')]);
    friendRequests.set([{ ...person(8, 'In'), type: 'incoming' } as FriendRequestRow]);
    const failing = Promise.all([service.refreshFriends(), service.refreshFriendRequests()]);
    chat.reply('friend:list', { error: 'down' });
    chat.reply('friend:requests', { error: 'down too' });
    await failing;
    expect([get(friends).length, get(friendRequests).length]).toEqual([1, 1]);
    expect(warn.mock.calls).toEqual([
      ['[friends] refresh failed:', 'down'],
      ['[friends] requests refresh failed:', 'down too'],
    ]);
    const empty = Promise.all([service.refreshFriends(), service.refreshFriendRequests()]);
    chat.reply('friend:list', {});
    chat.reply('friend:requests', {});
    await empty;
    expect([get(friends), get(friendRequests)]).toEqual([[], []]);
  });
});

describe('requests', () => {
  beforeEach(() => {
    friends.set([friend(2, 'Zed', { nickname: 'Z' }), friend(3, 'Amy')]);
    friendRequests.set([
      { ...person(8, 'In'), type: 'incoming' },
      { ...person(9, 'Out'), type: 'outgoing' },
    ] as FriendRequestRow[]);
  });

  const ids = () => ({ friends: get(friends).map((f) => f.id), requests: get(friendRequests).map((r) => r.id) });

  it.each([
    {
      name: 'accept changes nothing itself',
      run: (s: FriendService) => s.acceptFriendRequest(8),
      event: 'friend:accept',
      payload: 8,
      after: { friends: [2, 3], requests: [8, 9] },
    },
    {
      name: 'decline drops the incoming request',
      run: (s: FriendService) => s.declineFriendRequest(8),
      event: 'friend:decline',
      payload: 8,
      after: { friends: [2, 3], requests: [9] },
    },
    {
      name: 'cancel is a decline of the own request',
      run: (s: FriendService) => s.declineFriendRequest(9),
      event: 'friend:decline',
      payload: 9,
      after: { friends: [2, 3], requests: [8] },
    },
    {
      name: 'remove drops the friend',
      run: (s: FriendService) => s.removeFriend(2),
      event: 'friend:remove',
      payload: 2,
      after: { friends: [3], requests: [8, 9] },
    },
  ])('$name', async ({ run, event, payload, after }) => {
    const done = run(service);
    expect(chat.sent(event)).toEqual([payload]);
    chat.reply(event, { success: true });
    await done;
    expect(ids()).toEqual(after);
  });

  it.each([
    { event: 'friend:accept', run: (s: FriendService) => s.acceptFriendRequest(8) },
    { event: 'friend:decline', run: (s: FriendService) => s.declineFriendRequest(8) },
    { event: 'friend:remove', run: (s: FriendService) => s.removeFriend(2) },
  ])('a refused $event rejects with the service text and changes nothing', async ({ event, run }) => {
    const done = run(service);
    chat.reply(event, { error: 'No such request' });
    await expect(done).rejects.toThrow('No such request');
    expect(ids()).toEqual({ friends: [2, 3], requests: [8, 9] });
  });

  it('sends the trimmed name as the whole payload, toasts it and reloads the requests', async () => {
    const done = service.sendFriendRequest('  Kim ');
    expect(chat.sent('friend:request')).toEqual(['Kim']);
    chat.reply('friend:request', {});
    await done;
    expect(get(toasts).map((t) => [t.kind, t.message])).toEqual([['success', 'Friend request sent: Kim']]);
    expect(chat.sent('friend:requests')).toHaveLength(1);
    chat.reply('friend:requests', { requests: [{ ...person(10, 'Kim'), type: 'outgoing' }] });
    await flush();
    expect(get(outgoingRequests).map((r) => r.id)).toEqual([10]);
  });

  it('a refused friend request rejects with the text the add form shows, with no toast or reload', async () => {
    const done = service.sendFriendRequest('ghost');
    chat.reply('friend:request', { error: 'User not found' });
    await expect(done).rejects.toThrow('User not found');
    expect([get(toasts), chat.sent('friend:requests')]).toEqual([[], []]);
  });

  it('a blank name rejects at once without sending', async () => {
    await expect(service.sendFriendRequest('   ')).rejects.toThrow(blankFriendNameText);
    expect(chat.socket.emitted).toEqual([]);
  });

  it.each([
    { text: '  Zeddy  ', sent: 'Zeddy', answer: { nickname: 'Zeddy' }, stored: 'Zeddy' },
    { text: '   ', sent: '', answer: { nickname: null }, stored: null },
    { text: undefined, sent: '', answer: {}, stored: null },
    { text: 'x'.repeat(40), sent: 'x'.repeat(32), answer: { nickname: 'x'.repeat(32) }, stored: 'x'.repeat(32) },
    // The pair of halves that would cross the limit is left out whole.
    {
      text: 'x'.repeat(31) + '😀',
      sent: 'x'.repeat(31),
      answer: { nickname: 'x'.repeat(31) },
      stored: 'x'.repeat(31),
    },
  ])('sets the nickname $text as $sent and stores the answer', async ({ text, sent, answer, stored }) => {
    const done = service.setFriendNickname(2, text);
    expect(chat.sent('friend:setNickname')).toEqual([{ friendId: 2, nickname: sent }]);
    chat.reply('friend:setNickname', answer);
    await expect(done).resolves.toBe(stored);
    expect(get(friends).map((f) => f.nickname)).toEqual([stored, null]);
  });

  it('a refused nickname rejects with the service text and keeps the old one', async () => {
    const done = service.setFriendNickname(2, 'New');
    chat.reply('friend:setNickname', { error: 'Not your friend' });
    await expect(done).rejects.toThrow('Not your friend');
    expect(get(friends)[0]?.nickname).toBe('Z');
  });
});
