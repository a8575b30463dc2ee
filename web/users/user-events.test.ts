import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { me } from '$core/testing/records';
import type { Activity, FriendRow, ServerMember, User } from '$core/records';
import { friends, myActivities, myActivity, resetAccountStores, serverMembersByServer, user } from '$core/stores';
import { FakeSocket } from '$core/testing/fake-socket';
import { bindActivityEvents, bindUserEvents } from './user-events';

const own: User = { ...me, about: 'hi', avatar_url: '/a.png', status: 'invisible', custom_status: 'Away' };

let socket: FakeSocket;
let unbinds: (() => void)[];

beforeEach(() => {
  socket = new FakeSocket();
  unbinds = [bindUserEvents(socket.asSocket())];
  user.set(own);
});

afterEach(() => {
  for (const unbind of unbinds) unbind();
  resetAccountStores();
});

describe('"user:updated" on the own record', () => {
  it.each([
    { name: 'merges only the fields present', push: { userId: me.id, about: 'new' }, changed: { about: 'new' } },
    {
      name: 'a field present as null clears it',
      push: { userId: me.id, avatar_url: null, display_name: 'New' },
      changed: { avatar_url: null, display_name: 'New' },
    },
    {
      name: 'takes a numeric text id',
      push: { userId: String(me.id), banner_url: '/b.png' },
      changed: { banner_url: '/b.png' },
    },
    {
      name: 'leaves out a value that is not text',
      push: { userId: me.id, about: 5, custom_status: 'x' },
      changed: { custom_status: 'x' },
    },
    { name: 'ignores another user', push: { userId: me.id + 1, about: 'theirs' }, changed: {} },
    { name: 'ignores a push without an id', push: { about: 'nobody' }, changed: {} },
    { name: 'ignores a non-numeric id', push: { userId: 'me', about: 'nobody' }, changed: {} },
  ])('$name', ({ push, changed }) => {
    socket.fire('user:updated', push);
    expect(get(user)).toEqual({ ...own, ...changed });
  });
});

describe('"presence:update" on the own record', () => {
  it.each([
    {
      name: 'takes a status chosen on another device and its custom status',
      push: { userId: me.id, online: true, status: 'dnd', custom_status: 'Busy' },
      changed: { status: 'dnd', custom_status: 'Busy' },
    },
    {
      name: 'keeps "invisible" against the "offline" others see',
      push: { userId: me.id, online: false, status: 'offline' },
      changed: {},
    },
    {
      name: 'keeps the custom status when the push has none',
      push: { userId: me.id, online: true, status: 'idle' },
      changed: { status: 'idle' },
    },
    {
      name: 'an empty custom status clears it',
      push: { userId: me.id, online: true, custom_status: '' },
      changed: { custom_status: '' },
    },
    { name: 'ignores another user', push: { userId: me.id + 1, online: true, status: 'dnd' }, changed: {} },
    { name: 'ignores a text id', push: { userId: String(me.id), online: true, status: 'dnd' }, changed: {} },
  ])('$name', ({ push, changed }) => {
    socket.fire('presence:update', push);
    expect(get(user)).toEqual({ ...own, ...changed });
  });
});

it('unbinding removes exactly its own handlers', () => {
  for (const unbind of unbinds) unbind();
  expect([socket.listenerCount('user:updated'), socket.listenerCount('presence:update')]).toEqual([0, 0]);
  socket.fire('presence:update', { userId: me.id, status: 'dnd' });
  expect(get(user)).toEqual(own);
});

describe('"activity:update"', () => {
  const game = { activity_type: 'playing', name: 'Dota 2', started_at: 5 };
  const track = { activity_type: 'listening', name: 'Spotify', track: 'Song', source: 'spotify' };

  beforeEach(() => {
    unbinds.push(bindActivityEvents(socket.asSocket()));
  });

  it.each([
    ['the list', { activities: [game, track] }, [game, track]],
    ['a lone activity', { activity: game }, [game]],
    ['nothing', { activity: null }, []],
    ['entries that are no activity are dropped', { activities: [game, { name: 'x' }, 'y'] }, [game]],
  ])('sets the own stores from %s', (_, push, list) => {
    myActivity.set(game as Activity);
    socket.fire('activity:update', { userId: me.id, ...push });
    expect(get(myActivities)).toEqual(list);
    expect(get(myActivity)).toEqual(list[0] ?? null);
  });

  it('sets a friend’s row and member rows, and nothing for a push without an id', () => {
    const friend = { ...me, id: 9, online: true, nickname: null, activity: null, activities: [] } as FriendRow;
    friends.set([friend]);
    serverMembersByServer.set({ 4: [{ ...friend, role: 'member', roles: [] } as ServerMember] });
    socket.fire('activity:update', { userId: 9, activities: [game] });
    expect(get(friends)[0]).toMatchObject({ activity: game, activities: [game] });
    expect(get(serverMembersByServer)[4]?.[0]).toMatchObject({ activity: game, activities: [game] });
    socket.fire('activity:update', { activities: [] });
    expect(get(friends)[0]?.activity).toEqual(game);
    expect(get(myActivity)).toBeNull();
  });
});
