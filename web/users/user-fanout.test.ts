import { get, type Readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Activity, FriendRequestRow, FriendRow, ServerMember, User } from '$core/records';
import {
  conversations,
  friendRequests,
  friends,
  groupMembersByGroup,
  resetAccountStores,
  serverMembersByServer,
  user,
} from '$core/stores';
import { FakeSocket } from '$core/testing/fake-socket';
import { bindUserEvents } from './user-events';
import { dmRow, groupRow, me } from '$core/testing/records';

const U = 7;
const O = 8;
const game: Activity = { activity_type: 'playing', name: 'Chess', details: '' };

const base = (id: number): User => ({
  ...me,
  id,
  username: `u${id}`,
  display_name: `User ${id}`,
  custom_status: 'Away',
  activity: game,
  activities: [game],
});
const friendOf = (id: number): FriendRow => ({ ...base(id), online: true, nickname: null });
const memberOf = (id: number): ServerMember => ({
  ...base(id),
  online: true,
  role: 'member',
  roles: [],
});
const requestOf = (id: number): FriendRequestRow => ({ ...base(id), online: true, type: 'incoming' });
const groupMemberOf = (id: number) => ({ id, username: `u${id}`, display_name: `User ${id}`, avatar_url: null });

// Each list that can hold a user: where U's entry sits, and every other value of the store.
interface ListCase {
  list: string;
  store: Readable<unknown>;
  entry: () => unknown;
  rest: () => unknown[];
}
const lists: ListCase[] = [
  {
    list: 'friends',
    store: friends,
    entry: () => get(friends).find((f) => f.id === U),
    rest: () => get(friends).filter((f) => f.id !== U),
  },
  {
    list: 'server members',
    store: serverMembersByServer,
    entry: () => get(serverMembersByServer)[1]!.find((m) => m.id === U),
    rest: () => [...get(serverMembersByServer)[1]!.filter((m) => m.id !== U), get(serverMembersByServer)[2]],
  },
  {
    list: 'group members',
    store: groupMembersByGroup,
    entry: () => get(groupMembersByGroup)[30]!.find((m) => m.id === U),
    rest: () => [...get(groupMembersByGroup)[30]!.filter((m) => m.id !== U), get(groupMembersByGroup)[31]],
  },
  {
    list: 'direct-message rows',
    store: conversations,
    entry: () => get(conversations).find((c) => c.type === 'dm' && c.other_user_id === U),
    rest: () => get(conversations).filter((c) => !(c.type === 'dm' && c.other_user_id === U)),
  },
  {
    list: 'friend requests',
    store: friendRequests,
    entry: () => get(friendRequests).find((r) => r.id === U),
    rest: () => get(friendRequests).filter((r) => r.id !== U),
  },
];

type Changes = Partial<Record<string, Record<string, unknown>>>;

const pushes: { name: string; event: string; push: Record<string, unknown>; changes: Changes }[] = [
  {
    name: 'a new name and about reach every list; rows of chats get only the name',
    event: 'user:updated',
    push: { userId: U, display_name: 'Neo', about: 'bio' },
    changes: {
      friends: { display_name: 'Neo', about: 'bio' },
      'server members': { display_name: 'Neo', about: 'bio' },
      'group members': { display_name: 'Neo', about: 'bio' },
      'direct-message rows': { display_name: 'Neo' },
      'friend requests': { display_name: 'Neo', about: 'bio' },
    },
  },
  {
    name: 'a cleared picture reaches every list, a null included',
    event: 'user:updated',
    push: { userId: U, avatar_url: null, custom_status: null },
    changes: {
      friends: { avatar_url: null, custom_status: null },
      'server members': { avatar_url: null, custom_status: null },
      'group members': { avatar_url: null, custom_status: null },
      'direct-message rows': { avatar_url: null },
      'friend requests': { avatar_url: null, custom_status: null },
    },
  },
  {
    name: 'only about leaves chat rows and request rows alone',
    event: 'user:updated',
    push: { userId: U, about: 'bio' },
    changes: { friends: { about: 'bio' }, 'server members': { about: 'bio' }, 'group members': { about: 'bio' } },
  },
  {
    name: 'going offline as "dnd" is "offline"; only the friend loses the activity',
    event: 'presence:update',
    push: { userId: U, online: false, status: 'dnd' },
    changes: {
      friends: { online: false, status: 'offline', activity: null, activities: [] },
      'server members': { online: false, status: 'offline' },
      'friend requests': { online: false, status: 'offline' },
    },
  },
  {
    name: 'a new status and custom status, the activity kept',
    event: 'presence:update',
    push: { userId: U, online: true, status: 'idle', custom_status: 'Lunch' },
    changes: {
      friends: { status: 'idle', custom_status: 'Lunch' },
      'server members': { status: 'idle', custom_status: 'Lunch' },
      'friend requests': { status: 'idle', custom_status: 'Lunch' },
    },
  },
  {
    name: 'online without a status is "online", and the custom status stays',
    event: 'presence:update',
    push: { userId: U, online: true, status: null },
    changes: {
      friends: { status: 'online' },
      'server members': { status: 'online' },
      'friend requests': { status: 'online' },
    },
  },
];

let socket: FakeSocket;
let unbinds: (() => void)[];

beforeEach(() => {
  resetAccountStores();
  user.set(me);
  friends.set([friendOf(O), { ...friendOf(U), status: 'dnd' }]);
  serverMembersByServer.set({ 1: [memberOf(O), { ...memberOf(U), status: 'dnd' }], 2: [memberOf(O)] });
  groupMembersByGroup.set({ 30: [groupMemberOf(U), groupMemberOf(O)], 31: [groupMemberOf(O)] });
  conversations.set([groupRow(40), dmRow(O), dmRow(U)]);
  friendRequests.set([{ ...requestOf(U), status: 'dnd' }, requestOf(O)]);
  socket = new FakeSocket();
  unbinds = [bindUserEvents(socket.asSocket())];
});

afterEach(() => {
  for (const unbind of unbinds) unbind();
});

describe.each(pushes)('"$event": $name', ({ event, push, changes }) => {
  it.each(lists)('$list', (l) => {
    const was = { value: get(l.store), entry: l.entry(), rest: l.rest() };
    const snapshot = structuredClone(was.entry);
    socket.fire(event, push);
    const change = changes[l.list];
    // The entries of other users and other lists are the very same values.
    expect(l.rest()).toEqual(was.rest);
    l.rest().forEach((row, i) => expect(row).toBe(was.rest[i]));
    if (change === undefined) {
      expect(get(l.store)).toBe(was.value);
      return;
    }
    expect(l.entry()).toEqual({ ...(snapshot as object), ...change });
    // Replaced as a whole, never changed in place.
    expect(get(l.store)).not.toBe(was.value);
    expect(was.entry).toEqual(snapshot);
  });
});

it('a presence push for the signed-in user keeps "invisible" on the own record, others see "offline"', () => {
  user.set({ ...me, status: 'invisible' });
  serverMembersByServer.set({ 1: [memberOf(me.id)] });
  socket.fire('presence:update', { userId: me.id, online: false, status: 'offline' });
  expect(get(user)?.status).toBe('invisible');
  expect(get(serverMembersByServer)[1]![0]).toMatchObject({ online: false, status: 'offline', activity: game });
});
