import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ServerBot, ServerMember } from '$core/records';
import {
  activeChannelId,
  activeServerId,
  categoriesByServer,
  channelServerMap,
  channelsByServer,
  resetAccountStores,
  serverBotsByServer,
  serverMembersByServer,
  servers,
  toasts,
} from '$core/stores';
import { ackSocket, flush, type AckSocket } from '$core/testing/ack-socket';
import { channel, server } from '$core/testing/records';
import { seedUnread } from '$core/testing/unread';
import { channelUnread, firstUnreadByChannel, serversWithUnread } from '$core/unread';
import { bindServerEvents, memberFromPush } from './server-events';
import { createServerService, type ServerService } from './server.service';

let chat: AckSocket;
let service: ServerService;
let unbind: () => void;

beforeEach(() => {
  chat = ackSocket();
  service = createServerService({ link: chat.link });
  unbind = bindServerEvents(chat.socket.asSocket(), service);
});

afterEach(() => {
  unbind();
  resetAccountStores();
  vi.restoreAllMocks();
});

const member = (id: number, roles: number[] = []): ServerMember => ({ ...memberFromPush({}, id), roles });
const bot = (id: number, name = `bot${id}`): ServerBot => ({
  id,
  name,
  username: name,
  avatar_url: null,
  added_at: '2024-01-01T00:00:00Z',
  added_by: 1,
});

describe('server pushes', () => {
  beforeEach(() => {
    servers.set([server(1, { icon_url: '/api/media/4', banner_url: '/api/media/5' }), server(2)]);
  });

  it('"server:updated" copies the fields present, null included, and keeps the others', () => {
    chat.socket.fire('server:updated', { serverId: 1, icon_url: null, name: 'Renamed' });
    expect(get(servers)[0]).toMatchObject({ name: 'Renamed', icon_url: null, banner_url: '/api/media/5' });
    chat.socket.fire('server:vanity:updated', { serverId: 1, vanityCode: 'kavro' });
    expect(get(servers)[0].vanity_code).toBe('kavro');
    chat.socket.fire('server:vanity:updated', { serverId: 1, vanityCode: null });
    expect(get(servers)[0].vanity_code).toBeNull();
  });

  it('"server:deleted" drops the server; the selection goes only when it was the selected one', () => {
    activeServerId.set(1);
    activeChannelId.set(10);
    chat.socket.fire('server:deleted', { serverId: 2 });
    expect(get(servers).map((s) => s.id)).toEqual([1]);
    expect([get(activeServerId), get(activeChannelId)]).toEqual([1, 10]);
    chat.socket.fire('server:deleted', { serverId: 1 });
    expect(get(servers)).toEqual([]);
    expect([get(activeServerId), get(activeChannelId)]).toEqual([null, null]);
  });

  it('"server:deleted" drops the server\'s loaded lists, so a rejoin loads them afresh', () => {
    channelsByServer.set({ 1: [channel(10)], 2: [channel(20)] });
    categoriesByServer.set({ 1: [{ id: 5, name: 'Text' }], 2: [] });
    serverMembersByServer.set({ 1: [member(7)], 2: [member(8)] });
    serverBotsByServer.set({ 1: [bot(3)] });
    chat.socket.fire('server:deleted', { serverId: 1 });
    expect([get(channelsByServer), get(categoriesByServer)]).toEqual([{ 2: [channel(20)] }, { 2: [] }]);
    expect([get(serverMembersByServer), get(serverBotsByServer)]).toEqual([{ 2: [member(8)] }, {}]);
  });

  it.each([
    ['kicked', 'You were removed from S1.'],
    ['banned', 'You were banned from S1.'],
    [undefined, null],
    ['something else', null],
  ])('"server:deleted" with the reason %s tells the user so before the server goes', (reason, notice) => {
    toasts.clear();
    chat.socket.fire('server:deleted', { serverId: 1, reason });
    expect(get(servers).map((s) => s.id)).toEqual([2]);
    expect(get(toasts).map((t) => [t.kind, t.message])).toEqual(notice ? [['warning', notice]] : []);
    toasts.clear();
  });

  it('pushes without their server id, or not records at all, change nothing', () => {
    const before = get(servers);
    chat.socket.fire('server:deleted', {});
    chat.socket.fire('server:updated', { name: 'x' });
    chat.socket.fire('server:deleted', 'oops');
    expect(get(servers)).toBe(before);
  });
});

describe('channel pushes', () => {
  beforeEach(() => {
    channelsByServer.set({ 1: [channel(10), channel(11, 'voice', { user_limit: 5 })] });
    channelServerMap.set({ 10: 1, 11: 1 });
  });

  it('"channel:created" appends once, whichever of the push and the reload comes first', () => {
    chat.socket.fire('channel:created', { serverId: 1, channel: channel(12) });
    chat.socket.fire('channel:created', { serverId: 1, channel: channel(12) });
    expect(get(channelsByServer)[1].map((c) => c.id)).toEqual([10, 11, 12]);
    expect(get(channelServerMap)[12]).toBe(1);
  });

  it('"channel:created" for a list never loaded maps the channel but starts no partial list', async () => {
    chat.socket.fire('channel:created', { serverId: 2, channel: channel(20) });
    expect(get(channelsByServer)[2]).toBeUndefined();
    expect(get(channelServerMap)[20]).toBe(2);
    const selected = service.selectServer(2);
    chat.reply('channels:list', { channels: [channel(19), channel(20)] });
    await selected;
    expect(get(channelsByServer)[2].map((c) => c.id)).toEqual([19, 20]);
  });

  it('"channel:updated" copies the present fields; a push with only categoryId just moves the channel', () => {
    chat.socket.fire('channel:updated', { serverId: 1, channelId: 11, categoryId: 7 });
    expect(get(channelsByServer)[1][1]).toEqual(channel(11, 'voice', { user_limit: 5, category_id: 7 }));
    const change = { name: 'news', topic: null, slowmode_seconds: 30, nsfw: true };
    chat.socket.fire('channel:updated', { serverId: 1, channelId: 10, ...change });
    expect(get(channelsByServer)[1][0]).toEqual(channel(10, 'text', change));
    expect(get(channelsByServer)[1][1].category_id).toBe(7);
  });

  it('"channel:deleted" drops the channel, its selection and its unread entries; the server stays selected', () => {
    channelsByServer.update((m) => ({ ...m, 2: [channel(20)] }));
    channelServerMap.update((m) => ({ ...m, 20: 2 }));
    seedUnread({ channel: 11 }, 2, 300);
    seedUnread({ channel: 20 }, 1, 400);
    activeServerId.set(1);
    activeChannelId.set(11);
    expect(get(serversWithUnread)).toEqual(new Set([1, 2]));
    chat.socket.fire('channel:deleted', { serverId: 1, channelId: 11 });
    expect(get(channelsByServer)[1].map((c) => c.id)).toEqual([10]);
    expect([get(activeServerId), get(activeChannelId)]).toEqual([1, null]);
    expect(get(channelUnread)).toEqual({ 20: 1 });
    expect(get(firstUnreadByChannel)).toEqual({ 20: 400 });
    expect(get(serversWithUnread)).toEqual(new Set([2]));
  });
});

describe('category pushes', () => {
  beforeEach(() => {
    channelsByServer.set({ 1: [channel(10, 'text', { category_id: 5 })] });
    categoriesByServer.set({ 1: [{ id: 5, name: 'Text' }] });
  });

  it('created (once), renamed, and deleted followed by a reload that refiles the channels', async () => {
    chat.socket.fire('category:created', { serverId: 1, category: { id: 6, name: 'Voice' } });
    chat.socket.fire('category:created', { serverId: 1, category: { id: 6, name: 'Voice' } });
    chat.socket.fire('category:updated', { serverId: 1, categoryId: 5, name: 'Chat' });
    expect(get(categoriesByServer)[1]).toEqual([
      { id: 5, name: 'Chat' },
      { id: 6, name: 'Voice' },
    ]);
    chat.socket.fire('category:deleted', { serverId: 1, categoryId: 5 });
    expect(get(categoriesByServer)[1]).toEqual([{ id: 6, name: 'Voice' }]);
    expect(chat.sent('channels:list')).toEqual([{ serverId: 1 }]);
    chat.reply('channels:list', { channels: [channel(10)], categories: [{ id: 6, name: 'Voice' }] });
    await flush();
    expect(get(channelsByServer)[1][0].category_id).toBeNull();
  });
});

describe('member and bot pushes patch only loaded lists', () => {
  it('a joined member is built with its defaults, once; a list never loaded stays unloaded', () => {
    serverMembersByServer.set({ 1: [] });
    const user = { id: '42', username: 'zoe', display_name: null, roles: [3, '4'], online: false, status: 'idle' };
    chat.socket.fire('server:member-joined', { serverId: 1, user });
    chat.socket.fire('server:member-joined', { serverId: 1, user });
    chat.socket.fire('server:member-joined', { serverId: 2, user });
    expect(get(serverMembersByServer)).toEqual({
      1: [
        {
          id: 42,
          username: 'zoe',
          display_name: null,
          avatar_url: null,
          custom_status: null,
          role: 'member',
          roles: [3, 4],
          online: false,
          status: 'idle',
          user_status: 'idle',
          activity: null,
          activities: [],
          badges: [],
        },
      ],
    });
    expect(memberFromPush({}, 1)).toMatchObject({ online: true, status: 'online', role: 'member', roles: [] });
  });

  it('roles are added once and removed; a member who left is dropped', () => {
    serverMembersByServer.set({ 1: [member(42, [3]), member(43)] });
    chat.socket.fire('server:member:role:added', { serverId: 1, userId: '42', roleId: 9 });
    chat.socket.fire('server:member:role:added', { serverId: 1, userId: 42, roleId: '9' });
    chat.socket.fire('server:member:role:removed', { serverId: 1, userId: 42, roleId: 3 });
    expect(get(serverMembersByServer)[1][0].roles).toEqual([9]);
    chat.socket.fire('server:member-left', { serverId: 1, userId: '43' });
    expect(get(serverMembersByServer)[1].map((m) => m.id)).toEqual([42]);
  });

  it('bots are added once, updated and removed', () => {
    serverBotsByServer.set({ 1: [bot(7)] });
    chat.socket.fire('server:bot:added', { serverId: 1, bot: { ...bot(8), id: '8' } });
    chat.socket.fire('server:bot:added', { serverId: 1, bot: bot(8) });
    chat.socket.fire('server:bot:updated', { serverId: 1, bot: { id: 7, name: 'Helper', username: 'helper' } });
    expect(get(serverBotsByServer)[1]).toEqual([{ ...bot(7), name: 'Helper', username: 'helper' }, bot(8)]);
    chat.socket.fire('server:bot:removed', { serverId: 1, botId: '7' });
    expect(get(serverBotsByServer)[1]).toEqual([bot(8)]);
  });
});

describe('connections', () => {
  it('after a reconnection the loaded channel lists reload; the list refresh loads the missing ones', async () => {
    channelsByServer.set({ 1: [channel(10)], 2: [channel(20)] });
    // Sent before the drop: its answer is lost with the connection.
    void service.loadChannels(3);
    // What the main view runs on every connect.
    chat.socket.on('connect', () => {
      void service.reloadLoadedChannels();
      void service.refreshServers();
    });
    chat.socket.disconnect();
    chat.socket.open();
    chat.reply('server:list', { servers: [server(1), server(2), server(3)] });
    await flush();
    expect(chat.sent('channels:list')).toEqual([{ serverId: 3 }, { serverId: 1 }, { serverId: 2 }, { serverId: 3 }]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    chat.reply('channels:list', { error: "'channels:list' timed out" });
    chat.reply('channels:list', { channels: [channel(10), channel(11)] });
    await flush();
    expect(get(channelsByServer)[1].map((c) => c.id)).toEqual([10, 11]);
  });

  it('unbinding removes every handler it added', () => {
    unbind();
    unbind = () => {};
    servers.set([server(1)]);
    chat.socket.fire('server:deleted', { serverId: 1 });
    expect(get(servers)).toHaveLength(1);
  });
});
