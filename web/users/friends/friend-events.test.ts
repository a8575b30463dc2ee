import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FriendRequestRow, FriendRow } from '$core/records';
import { conversations, friendRequests, friends, resetAccountStores, toasts } from '$core/stores';
import { FakeSocket } from '$core/testing/fake-socket';
import { dmRow, groupRow, me } from '$core/testing/records';
import { bindFriendEvents } from './friend-events';

const person = (id: number, extra: Record<string, unknown> = {}) => ({
  ...me,
  id,
  username: `u${id}`,
  display_name: null,
  ...extra,
});
const friend = (id: number, extra: Partial<FriendRow> = {}): FriendRow => ({
  ...person(id),
  online: true,
  nickname: null,
  ...extra,
});
const request = (id: number, type: 'incoming' | 'outgoing'): FriendRequestRow => ({ ...person(id), type });

let socket: FakeSocket;
let unbind: () => void;

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  friends.set([friend(2, { nickname: 'Two' }), friend(3)]);
  friendRequests.set([request(4, 'incoming'), request(5, 'outgoing')]);
  conversations.set([groupRow(40), dmRow(6), dmRow(2)]);
  socket = new FakeSocket();
  unbind = bindFriendEvents(socket.asSocket());
});

afterEach(() => unbind());

const state = () => ({
  friends: get(friends).map((f) => [f.id, f.nickname, f.status]),
  requests: get(friendRequests).map((r) => [r.id, r.type]),
  conversations: get(conversations).map((c) => c.id),
  toasts: get(toasts).map((t) => [t.kind, t.message]),
});
const initial = {
  friends: [
    [2, 'Two', 'online'],
    [3, null, 'online'],
  ],
  requests: [
    [4, 'incoming'],
    [5, 'outgoing'],
  ],
  conversations: [40, 106, 102],
  toasts: [],
};

describe('friend pushes', () => {
  it.each([
    {
      name: 'a new request is appended as incoming, with a toast by display name',
      event: 'friend:request-received',
      push: { sender: person(7, { display_name: 'Seven' }) },
      changed: {
        requests: [...initial.requests, [7, 'incoming']],
        toasts: [['info', 'New friend request: Seven']],
      },
    },
    {
      name: 'a repeated request adds no row but still toasts, by user name',
      event: 'friend:request-received',
      push: { sender: person(4) },
      changed: { toasts: [['info', 'New friend request: u4']] },
    },
    {
      name: 'a sender without a numeric id is ignored',
      event: 'friend:request-received',
      push: { sender: person(NaN, { id: '7' }) },
      changed: {},
    },
    {
      name: 'an accepted request becomes a normalised friend at the end',
      event: 'friend:accepted',
      push: { friend: person(4, { online: false, status: 'dnd' }) },
      changed: { friends: [...initial.friends, [4, null, 'offline']], requests: [[5, 'outgoing']] },
    },
    {
      name: 'an accepted friend already there is replaced and moved to the end',
      event: 'friend:accepted',
      push: { friend: person(2, { online: true, status: '', user_status: 'idle', nickname: undefined }) },
      changed: {
        friends: [
          [3, null, 'online'],
          [2, null, 'idle'],
        ],
      },
    },
    {
      name: 'a removed friend leaves',
      event: 'friend:removed',
      push: { friendId: 2 },
      changed: { friends: [[3, null, 'online']] },
    },
    {
      name: 'a removal by text id counts',
      event: 'friend:removed',
      push: { friendId: '3' },
      changed: { friends: [[2, 'Two', 'online']] },
    },
    { name: 'a removal without an id is ignored', event: 'friend:removed', push: { friendId: 'x' }, changed: {} },
    {
      name: 'a nickname set on another device',
      event: 'friend:nicknameChanged',
      push: { friendId: 3, nickname: 'Three' },
      changed: {
        friends: [
          [2, 'Two', 'online'],
          [3, 'Three', 'online'],
        ],
      },
    },
    {
      name: 'a nickname removed on another device',
      event: 'friend:nicknameChanged',
      push: { friendId: 2 },
      changed: {
        friends: [
          [2, null, 'online'],
          [3, null, 'online'],
        ],
      },
    },
    {
      name: 'a new direct chat goes first, replacing the row with that partner',
      event: 'conversation:created',
      push: { conversation: { ...dmRow(6), id: 900 } },
      changed: { conversations: [900, 40, 102] },
    },
    {
      name: 'a new group is not heard here',
      event: 'conversation:created',
      push: { conversation: groupRow(41) },
      changed: {},
    },
    {
      name: 'a direct chat without a numeric id is ignored',
      event: 'conversation:created',
      push: { conversation: { ...dmRow(6), id: '9' } },
      changed: {},
    },
  ])('$name', ({ event, push, changed }) => {
    socket.fire(event, push);
    expect(state()).toEqual({ ...initial, ...changed });
  });

  it('unbinding removes exactly its own handlers', () => {
    const events = [
      'friend:request-received',
      'friend:accepted',
      'friend:removed',
      'friend:nicknameChanged',
      'conversation:created',
    ];
    expect(events.map((e) => socket.listenerCount(e))).toEqual([1, 1, 1, 1, 1]);
    unbind();
    expect(events.map((e) => socket.listenerCount(e))).toEqual([0, 0, 0, 0, 0]);
    socket.fire('friend:removed', { friendId: 2 });
    expect(state()).toEqual(initial);
  });
});
