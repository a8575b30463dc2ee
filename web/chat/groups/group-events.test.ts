import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { GroupConversation } from '$core/records';
import { groupSettingsTargetId, openGroupSettings } from '$core/modals';
import { activeChat, conversations, groupMembersByGroup, resetAccountStores, toasts, user } from '$core/stores';
import { FakeSocket } from '$core/testing/fake-socket';
import { collect } from '$core/testing/collect';
import { dmRow, groupRow, me } from '$core/testing/records';
import { bindGroupEvents } from './group-events';

const NOW = new Date(Date.UTC(2031, 4, 6, 7, 8, 9));

let socket: FakeSocket;
let unbind: () => void;

const groupsShown = () =>
  get(conversations).map((c) => (c.type === 'group' ? [c.id, c.name, c.icon_url] : ['dm', c.other_user_id]));
const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  user.set(me);
  conversations.set([dmRow(2), { ...(groupRow(40) as GroupConversation), icon_url: '/api/media/5' }]);
  socket = new FakeSocket();
  unbind = bindGroupEvents(socket.asSocket(), () => NOW);
});

afterEach(() => unbind());

describe('group:created', () => {
  it('puts a new group first, once', () => {
    socket.fire('group:created', { id: 41, name: 'Trip', creator_id: 7 });
    socket.fire('group:created', { id: 41, name: 'Again', creator_id: 7 });
    socket.fire('group:created', { id: 40, name: 'Listed' });
    socket.fire('group:created', { name: 'no id' });
    expect(get(conversations)[0]).toEqual({
      id: 41,
      type: 'group',
      name: 'Trip',
      creator_id: 7,
      icon_url: null,
      created_at: NOW.toISOString(),
      last_message_at: null,
    });
    expect(groupsShown()).toEqual([
      [41, 'Trip', null],
      ['dm', 2],
      [40, 'g40', '/api/media/5'],
    ]);
  });
});

describe('group:updated', () => {
  it.each([
    ['a name alone keeps the icon', { name: 'New' }, [40, 'New', '/api/media/5']],
    ['a null icon clears it', { icon_url: null }, [40, 'g40', null]],
    ['both change together', { name: 'N', icon_url: '/api/media/9' }, [40, 'N', '/api/media/9']],
  ])('%s', (_case, fields, row) => {
    socket.fire('group:updated', { groupId: 40, ...fields });
    expect(groupsShown()[1]).toEqual(row);
  });

  it('leaves the list untouched for an unknown group or a push without changes', () => {
    const seen = collect(conversations);
    socket.fire('group:updated', { groupId: 99, name: 'X' });
    socket.fire('group:updated', { groupId: 40 });
    socket.fire('group:updated', { groupId: 'x', name: 'X' });
    expect(seen).toHaveLength(1);
  });
});

describe('group:member_kicked', () => {
  it('for the signed-in user drops the group, closes its chat and settings, and warns', () => {
    activeChat.set({ kind: 'group', groupId: 40 });
    openGroupSettings(40);
    socket.fire('group:member_kicked', { groupId: 40, userId: me.id });
    expect(groupsShown()).toEqual([['dm', 2]]);
    expect(get(activeChat)).toBeNull();
    expect(get(groupSettingsTargetId)).toBeNull();
    expect(toastList()).toEqual([{ kind: 'warning', message: 'You were removed from a group.' }]);
  });
});

describe.each(['group:member_kicked', 'group:member_left'])('%s for another user', (event) => {
  const member = (id: number) => ({ id, username: `u${id}`, display_name: null, avatar_url: null });

  it('keeps the group and takes the user out of its loaded member list only', () => {
    activeChat.set({ kind: 'group', groupId: 40 });
    groupMembersByGroup.set({ 40: [member(me.id), member(2), member(3)], 41: [member(2)] });
    const seen = collect(conversations);
    socket.fire(event, { groupId: 40, userId: 2 });
    expect(seen).toHaveLength(1);
    expect(get(activeChat)).toEqual({ kind: 'group', groupId: 40 });
    expect(get(groupMembersByGroup)).toEqual({ 40: [member(me.id), member(3)], 41: [member(2)] });
    expect(toastList()).toEqual([]);
  });

  it('ignores a group whose members are not loaded and a push without ids', () => {
    groupMembersByGroup.set({ 41: [member(2)] });
    const lists = collect(groupMembersByGroup);
    socket.fire(event, { groupId: 40, userId: 2 });
    socket.fire(event, { groupId: 41 });
    socket.fire(event, { userId: 2 });
    expect(lists).toHaveLength(1);
  });
});

describe('group:member_left', () => {
  it('for the signed-in user (another device left or deleted it) drops the group without a notice', () => {
    activeChat.set({ kind: 'group', groupId: 40 });
    openGroupSettings(40);
    socket.fire('group:member_left', { groupId: 40, userId: me.id });
    expect(groupsShown()).toEqual([['dm', 2]]);
    expect(get(activeChat)).toBeNull();
    expect(get(groupSettingsTargetId)).toBeNull();
    expect(toastList()).toEqual([]);
  });
});

it('unbinding removes exactly the group handlers', () => {
  const other = () => {};
  socket.on('group:updated', other);
  unbind();
  const events = ['group:created', 'group:updated', 'group:member_kicked', 'group:member_left'];
  expect(events.map((e) => socket.listenerCount(e))).toEqual([0, 1, 0, 0]);
  unbind = () => {};
});
