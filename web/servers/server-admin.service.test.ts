import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { resetAccountStores, servers, toasts } from '$core/stores';
import { ackSocket, failingLink, flush, type AckSocket } from '$core/testing/ack-socket';
import { server } from '$core/testing/records';
import { createServerAdmin, type ServerAdmin } from './server-admin.service';

let chat: AckSocket;
let admin: ServerAdmin;
let uploadMedia: Mock<(file: File, options?: { serverId?: number }) => Promise<{ mediaId: number }>>;
const members = { loadServerMembers: vi.fn(), kickMember: vi.fn(), banMember: vi.fn() };
const toastTexts = () => get(toasts).map((t) => [t.kind, t.message]);
const file = new File(['x'], 'pic.png', { type: 'image/png' });

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat = ackSocket();
  uploadMedia = vi.fn(async () => ({ mediaId: 41 }));
  admin = createServerAdmin({ link: chat.link, members, uploadMedia, socket: () => chat.socket.asSocket() });
  servers.set([server(1, { name: 'Old', icon_url: null, banner_url: '/api/media/3' })]);
});

const role = { id: 7, name: 'Mods', color: '#ff6b2b', hoist: true, permissions: '-3', position: 2, is_everyone: false };

describe('requests', () => {
  it.each([
    [
      'createRole',
      () => admin.createRole(1, 'Mods', '#ff6b2b'),
      'server:role:create',
      { serverId: 1, name: 'Mods', color: '#ff6b2b' },
      { role },
      role,
    ],
    [
      'updateRole',
      () => admin.updateRole(1, 7, { permissions: '-3' }),
      'server:role:update',
      { serverId: 1, roleId: 7, permissions: '-3' },
      { role },
      role,
    ],
    ['deleteRole', () => admin.deleteRole(1, 7), 'server:role:delete', { serverId: 1, roleId: 7 }, {}, true],
    [
      'reorderRoles',
      () => admin.reorderRoles(1, [3, 2]),
      'server:role:reorder',
      { serverId: 1, roleIds: [3, 2] },
      {},
      true,
    ],
    [
      'addMemberRole',
      () => admin.addMemberRole(1, 5, 7),
      'server:member:role:add',
      { serverId: 1, targetUserId: 5, roleId: 7 },
      {},
      true,
    ],
    [
      'removeMemberRole',
      () => admin.removeMemberRole(1, 5, 7),
      'server:member:role:remove',
      { serverId: 1, targetUserId: 5, roleId: 7 },
      {},
      true,
    ],
    [
      'setChannelOverride',
      () => admin.setChannelOverride(1, 9, 'member', 5, '2048', '0'),
      'channel:permission:set',
      { serverId: 1, channelId: 9, targetType: 'member', targetId: 5, allow: '2048', deny: '0' },
      {},
      true,
    ],
    [
      'deleteChannelOverride',
      () => admin.deleteChannelOverride(1, 9, 'role', 7),
      'channel:permission:delete',
      { serverId: 1, channelId: 9, targetType: 'role', targetId: 7 },
      {},
      true,
    ],
  ] as const)(
    '%s sends its payload and answers from the acknowledgement',
    async (_, act, event, payload, ack, result) => {
      const answer = act();
      await flush();
      expect(chat.sent(event)).toEqual([payload]);
      chat.reply(event, ack);
      expect(await answer).toEqual(result);
      expect(toastTexts()).toEqual([]);
    },
  );

  it.each([
    ['createRole', (a: ServerAdmin) => a.createRole(1, 'x', '#000000'), null, "Couldn't create role."],
    ['updateRole', (a: ServerAdmin) => a.updateRole(1, 7, { name: 'x' }), null, "Couldn't update role."],
    ['deleteRole', (a: ServerAdmin) => a.deleteRole(1, 7), false, "Couldn't delete role."],
    ['reorderRoles', (a: ServerAdmin) => a.reorderRoles(1, []), false, "Couldn't update role."],
    ['addMemberRole', (a: ServerAdmin) => a.addMemberRole(1, 5, 7), false, "Couldn't assign role."],
    ['removeMemberRole', (a: ServerAdmin) => a.removeMemberRole(1, 5, 7), false, "Couldn't remove role."],
    ['renameServer', (a: ServerAdmin) => a.renameServer(1, 'New'), false, "Couldn't update server."],
    ['uploadServerIcon', (a: ServerAdmin) => a.uploadServerIcon(1, file), false, "Couldn't upload icon."],
    ['removeServerBanner', (a: ServerAdmin) => a.removeServerBanner(1), false, "Couldn't remove banner."],
    [
      'setChannelOverride',
      (a: ServerAdmin) => a.setChannelOverride(1, 9, 'role', 7, '0', '0'),
      false,
      "Couldn't update permissions.",
    ],
    [
      'deleteChannelOverride',
      (a: ServerAdmin) => a.deleteChannelOverride(1, 9, 'role', 7),
      false,
      "Couldn't update permissions.",
    ],
  ] as const)('%s failing without a text of its own shows its fallback', async (_, act, result, text) => {
    const link = failingLink(new Error(''));
    const failing = createServerAdmin({ link, members, uploadMedia, socket: () => chat.socket.asSocket() });
    expect(await act(failing)).toBe(result);
    expect(toastTexts()).toEqual([['danger', text]]);
    expect(get(servers)[0]).toMatchObject({ name: 'Old', icon_url: null, banner_url: '/api/media/3' });
  });

  it('lists roles and overrides, dropping rows it cannot read, and fails quietly to empty lists', async () => {
    const roles = admin.listRoles(1);
    chat.reply('server:role:list', { roles: [role, { name: 'no id' }, { ...role, id: '8', permissions: 4 }] });
    expect((await roles).map((r) => [r.id, r.permissions])).toEqual([
      [7, '-3'],
      [8, '4'],
    ]);
    const overrides = admin.listChannelOverrides(9);
    expect(chat.sent('channel:permissions:list')).toEqual([{ channelId: 9 }]);
    chat.reply('channel:permissions:list', {
      overwrites: [
        { target_type: 'role', target_id: 7, allow: '2048', deny: '0' },
        { target_type: 'channel', target_id: 1, allow: '1', deny: '0' },
      ],
    });
    expect(await overrides).toEqual([{ target_type: 'role', target_id: 7, allow: '2048', deny: '0' }]);
    const failed = [admin.listRoles(1), admin.listChannelOverrides(9)];
    chat.reply('server:role:list', { error: 'Server not found.' });
    chat.reply('channel:permissions:list', { error: 'Channel not found.' });
    expect(await Promise.all(failed)).toEqual([[], []]);
    expect(toastTexts()).toEqual([]);
  });
});

describe('the server itself', () => {
  it('a rename changes the server row once the service took it', async () => {
    const renamed = admin.renameServer(1, 'New');
    await flush();
    expect(get(servers)[0].name).toBe('Old');
    chat.reply('server:update', {});
    expect(await renamed).toBe(true);
    expect(get(servers)[0].name).toBe('New');
  });

  it('an icon is uploaded without the server, a banner with it; each shows where it is kept', async () => {
    const icon = admin.uploadServerIcon(1, file);
    await flush();
    expect(uploadMedia).toHaveBeenLastCalledWith(file, {});
    expect(chat.sent('server:updateIcon')).toEqual([{ serverId: 1, mediaId: 41 }]);
    chat.reply('server:updateIcon', { iconUrl: '/api/media/41' });
    expect(await icon).toBe(true);
    const banner = admin.uploadServerBanner(1, file);
    await flush();
    expect(uploadMedia).toHaveBeenLastCalledWith(file, { serverId: 1 });
    chat.reply('server:updateBanner', { bannerUrl: '/api/media/42' });
    expect(await banner).toBe(true);
    expect(get(servers)[0]).toMatchObject({ icon_url: '/api/media/41', banner_url: '/api/media/42' });
    expect(toastTexts()).toEqual([
      ['success', 'Server icon updated.'],
      ['success', 'Server banner updated.'],
    ]);
  });

  it('an icon acknowledged without its address still succeeds and waits for the push', async () => {
    const icon = admin.uploadServerIcon(1, file);
    await flush();
    chat.reply('server:updateIcon', {});
    expect(await icon).toBe(true);
    expect(get(servers)[0].icon_url).toBeNull();
    expect(toastTexts()).toEqual([['success', 'Server icon updated.']]);
  });

  it('a failed upload shows its own text and sends nothing further', async () => {
    uploadMedia.mockRejectedValueOnce(new Error('The file is too large.'));
    expect(await admin.uploadServerIcon(1, file)).toBe(false);
    uploadMedia.mockRejectedValueOnce({});
    expect(await admin.uploadServerBanner(1, file)).toBe(false);
    expect(chat.sent('server:updateIcon')).toEqual([]);
    expect(toastTexts()).toEqual([
      ['danger', 'The file is too large.'],
      ['danger', "Couldn't upload banner."],
    ]);
  });

  it('removing the banner clears it and says so', async () => {
    const removed = admin.removeServerBanner(1);
    chat.reply('server:deleteBanner', {});
    expect(await removed).toBe(true);
    expect(get(servers)[0].banner_url).toBeNull();
    expect(toastTexts()).toEqual([['success', 'Server banner removed.']]);
  });
});

describe('watching roles', () => {
  it("hears this server's role pushes and every holder change, until stopped", () => {
    const seen: unknown[] = [];
    const stop = admin.watchRoles(1, {
      created: (r) => seen.push(['created', r.id]),
      updated: (r) => seen.push(['updated', r.name]),
      deleted: (id) => seen.push(['deleted', id]),
      reordered: () => seen.push(['reordered']),
      holdersChanged: () => seen.push(['holders']),
    });
    chat.socket.fire('server:role:created', { serverId: 1, role });
    chat.socket.fire('server:role:updated', { serverId: 2, role });
    chat.socket.fire('server:role:updated', { serverId: '1', role: { ...role, name: 'Renamed' } });
    chat.socket.fire('server:role:deleted', { serverId: 1, roleId: 7 });
    chat.socket.fire('server:roles:reordered', { serverId: 2 });
    chat.socket.fire('server:roles:reordered', { serverId: 1 });
    chat.socket.fire('server:member:role:added', { serverId: 2, userId: 5, roleId: 9 });
    stop();
    chat.socket.fire('server:role:deleted', { serverId: 1, roleId: 8 });
    expect(seen).toEqual([['created', 7], ['updated', 'Renamed'], ['deleted', 7], ['reordered'], ['holders']]);
  });
});
