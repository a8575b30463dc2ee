import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { groupSettingsTargetId, openGroupSettings } from '$core/modals';
import { activeChat, conversations, groupMembersByGroup, resetAccountStores, toasts } from '$core/stores';
import { ackSocket, failingLink, type AckSocket } from '$core/testing/ack-socket';
import { dmRow, groupRow } from '$core/testing/records';
import { seedUnread } from '$core/testing/unread';
import { firstUnreadByChat, unreadByChat } from '$core/unread';
import { createGroups, type Groups } from './groups.service';

const flush = async (): Promise<void> => {
  for (let i = 0; i < 6; i += 1) await Promise.resolve();
};

let chat: AckSocket;
let groups: Groups;
let uploadMedia: Mock<(file: File) => Promise<{ mediaId: number }>>;
let refreshConversations: Mock<() => Promise<void>>;

const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));
const rowsShown = () => get(conversations).map((c) => `${c.type}:${c.id}:${c.type === 'group' ? c.name : ''}`);

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat = ackSocket();
  uploadMedia = vi.fn(async () => ({ mediaId: 77 }));
  refreshConversations = vi.fn(async () => {});
  groups = createGroups({ link: chat.link, uploadMedia, refreshConversations });
  conversations.set([groupRow(40), dmRow(2), groupRow(41)]);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('createGroup', () => {
  it('sends the trimmed name and the ids, then reloads the conversations', async () => {
    const created = groups.createGroup('  Trip  ', [2, 3]);
    expect(chat.sent('group:create')).toEqual([{ name: 'Trip', memberIds: [2, 3] }]);
    chat.reply('group:create', { groupId: 50 });
    expect(await created).toBe(50);
    expect(refreshConversations).toHaveBeenCalledTimes(1);
    expect(toastList()).toEqual([{ kind: 'success', message: 'Group created.' }]);
  });

  it.each([
    ['the service refuses', { error: 'Members must be friends.' }, 'Members must be friends.'],
    ['the answer has no group id', {}, "Couldn't create group."],
  ])('answers null and shows a danger toast when %s', async (_case, answer, text) => {
    const created = groups.createGroup('Trip', [2]);
    chat.reply('group:create', answer);
    expect(await created).toBeNull();
    expect(refreshConversations).not.toHaveBeenCalled();
    expect(toastList()).toEqual([{ kind: 'danger', message: text }]);
  });
});

describe('loadGroupMembers', () => {
  it('answers the members and the creator and keeps the reduced list in the store', async () => {
    groupMembersByGroup.set({ 41: [{ id: 9, username: 'nine', display_name: null, avatar_url: null }] });
    const loaded = groups.loadGroupMembers(40);
    expect(chat.sent('group:members')).toEqual([40]);
    chat.reply('group:members', {
      creatorId: 1,
      members: [
        { id: 1, username: 'me', display_name: 'Me', avatar_url: '/api/media/3', status: 'online' },
        { id: 2, username: 'ada', display_name: null, avatar_url: null },
        { username: 'no id' },
      ],
    });
    expect(await loaded).toEqual({
      creatorId: 1,
      members: [
        { id: 1, username: 'me', display_name: 'Me', avatar_url: '/api/media/3', status: 'online' },
        { id: 2, username: 'ada', display_name: null, avatar_url: null, status: null },
      ],
    });
    expect(get(groupMembersByGroup)).toEqual({
      40: [
        { id: 1, username: 'me', display_name: 'Me', avatar_url: '/api/media/3' },
        { id: 2, username: 'ada', display_name: null, avatar_url: null },
      ],
      41: [{ id: 9, username: 'nine', display_name: null, avatar_url: null }],
    });
  });

  it('shows a refusal but stays quiet on a time-out; both give no members and keep the store', async () => {
    vi.useFakeTimers();
    const kept = { 40: [{ id: 9, username: 'nine', display_name: null, avatar_url: null }] };
    groupMembersByGroup.set(kept);
    vi.spyOn(console, 'warn').mockImplementation(() => {});

    const refused = groups.loadGroupMembers(40);
    chat.reply('group:members', { error: 'Not a member.' });
    expect(await refused).toEqual({ members: [], creatorId: null });
    expect(toastList()).toEqual([{ kind: 'danger', message: 'Not a member.' }]);

    toasts.clear();
    const lost = groups.loadGroupMembers(40);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await lost).toEqual({ members: [], creatorId: null });
    expect(toastList()).toEqual([]);
    expect(get(groupMembersByGroup)).toBe(kept);
  });

  it('reloads every loaded list after a reconnection, quietly keeping one whose reload fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const nine = { id: 9, username: 'nine', display_name: null, avatar_url: null };
    groupMembersByGroup.set({ 40: [nine], 41: [nine] });
    const reloaded = groups.reloadLoadedGroupMembers();
    expect(chat.sent('group:members')).toEqual([40, 41]);
    chat.reply('group:members', { members: [nine, { id: 2, username: 'ada' }] });
    chat.reply('group:members', { error: 'Not a member.' });
    await reloaded;
    expect(get(groupMembersByGroup)).toEqual({
      40: [nine, { id: 2, username: 'ada', display_name: null, avatar_url: null }],
      41: [nine],
    });
    expect(toastList()).toEqual([]);
  });
});

describe('operations that answer true or false', () => {
  const cases = [
    {
      name: 'kickGroupMember',
      run: (g: Groups) => g.kickGroupMember(40, 2),
      event: 'group:kick',
      payload: { groupId: 40, userId: 2 },
      fallback: "Couldn't remove.",
    },
    {
      name: 'addGroupMembers',
      run: (g: Groups) => g.addGroupMembers(40, [5, 6]),
      event: 'group:addMembers',
      payload: { groupId: 40, memberIds: [5, 6] },
      fallback: "Couldn't add member.",
    },
    {
      name: 'removeGroupIcon',
      run: (g: Groups) => g.removeGroupIcon(40),
      event: 'group:deleteIcon',
      payload: 40,
      fallback: "Couldn't remove group icon.",
    },
    {
      name: 'renameGroup',
      run: (g: Groups) => g.renameGroup(40, 'New'),
      event: 'group:updateName',
      payload: { groupId: 40, name: 'New' },
      fallback: "Couldn't rename group.",
    },
    {
      name: 'leaveGroup',
      run: (g: Groups) => g.leaveGroup(40),
      event: 'group:leave',
      payload: 40,
      fallback: "Couldn't leave group.",
    },
    {
      name: 'deleteGroup',
      run: (g: Groups) => g.deleteGroup(40),
      event: 'group:delete',
      payload: 40,
      fallback: "Couldn't delete group.",
    },
  ];

  it.each(cases)('$name sends $event and reports true', async ({ run, event, payload }) => {
    const done = run(groups);
    expect(chat.sent(event)).toEqual([payload]);
    chat.reply(event, {});
    expect(await done).toBe(true);
    expect(toastList()).toEqual([]);
  });

  it.each(cases)('$name shows the service text, else its fallback, and changes nothing', async (c) => {
    const before = get(conversations);
    const refused = c.run(groups);
    chat.reply(c.event, { error: 'Only the creator can do that.' });
    expect(await refused).toBe(false);
    const silent = createGroups({ link: failingLink(), uploadMedia, refreshConversations });
    expect(await c.run(silent)).toBe(false);
    vi.useFakeTimers();
    const lost = c.run(groups);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await lost).toBe(false);
    expect(toastList()).toEqual([
      { kind: 'danger', message: 'Only the creator can do that.' },
      { kind: 'danger', message: c.fallback },
      // A request that got no answer says the fallback, not the client's console wording.
      { kind: 'danger', message: c.fallback },
    ]);
    expect(get(conversations)).toBe(before);
  });

  it('a rename takes the name the service answers; a removed icon becomes null', async () => {
    conversations.update((rows) => rows.map((r) => (r.id === 40 ? { ...r, icon_url: '/api/media/3' } : r)));
    const renamed = groups.renameGroup(40, ' Raw ');
    chat.reply('group:updateName', { name: 'Stored' });
    await renamed;
    const removed = groups.removeGroupIcon(40);
    chat.reply('group:deleteIcon', {});
    await removed;
    const row = get(conversations).find((c) => c.type === 'group' && c.id === 40);
    expect(row).toMatchObject({ name: 'Stored', icon_url: null });
  });
});

describe('updateGroupIcon', () => {
  const file = new File([new Uint8Array([1])], 'icon.png', { type: 'image/png' });

  it('uploads, then sets the icon the service answers', async () => {
    const done = groups.updateGroupIcon(40, file);
    await flush();
    expect(uploadMedia).toHaveBeenCalledWith(file);
    expect(chat.sent('group:updateIcon')).toEqual([{ groupId: 40, mediaId: 77 }]);
    chat.reply('group:updateIcon', { iconUrl: '/api/media/77' });
    expect(await done).toBe(true);
    expect(get(conversations).find((c) => c.id === 40 && c.type === 'group')).toMatchObject({
      icon_url: '/api/media/77',
    });
  });

  it("shows the upload's own refusal and sends nothing", async () => {
    uploadMedia.mockRejectedValueOnce(new Error('Dosya çok büyük. Maksimum: 500 MB.'));
    expect(await groups.updateGroupIcon(40, file)).toBe(false);
    expect(chat.sent('group:updateIcon')).toEqual([]);
    expect(toastList()).toEqual([{ kind: 'danger', message: 'Dosya çok büyük. Maksimum: 500 MB.' }]);
  });
});

describe('leaving or deleting a group', () => {
  it.each([
    ['leaveGroup', 'group:leave'],
    ['deleteGroup', 'group:delete'],
  ] as const)('%s drops its row, its unread marks, an open chat and its settings', async (op, event) => {
    activeChat.set({ kind: 'group', groupId: 40 });
    openGroupSettings(40);
    seedUnread({ chat: 'group:40' }, 3, 900);
    seedUnread({ chat: 'dm:2' }, 1, 5);
    groupMembersByGroup.set({ 40: [], 41: [] });
    const done = groups[op](40);
    chat.reply(event, {});
    await done;
    expect(rowsShown()).toEqual(['dm:102:', 'group:41:g41']);
    expect(get(activeChat)).toBeNull();
    expect(get(groupSettingsTargetId)).toBeNull();
    expect(get(unreadByChat)).toEqual({ 'dm:2': 1 });
    expect(get(firstUnreadByChat)).toEqual({ 'dm:2': 5 });
    expect(get(groupMembersByGroup)).toEqual({ 41: [] });
  });

  it('keeps another open chat open', async () => {
    activeChat.set({ kind: 'group', groupId: 41 });
    const done = groups.leaveGroup(40);
    chat.reply('group:leave', {});
    await done;
    expect(get(activeChat)).toEqual({ kind: 'group', groupId: 41 });
  });
});
