import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Category } from '$core/records';
import {
  activeChannelId,
  activeServerId,
  categoriesByServer,
  channelServerMap,
  channelsByServer,
  resetAccountStores,
  servers,
  toasts,
} from '$core/stores';
import { ackSocket, failingLink, flush, type AckSocket } from '$core/testing/ack-socket';
import { channel, server } from '$core/testing/records';
import { seedUnread } from '$core/testing/unread';
import { channelUnread, firstUnreadByChannel, serversWithUnread } from '$core/unread';
import { createServerService, type ServerService } from './server.service';

const category = (id: number): Category => ({ id, name: `K${id}` });

let chat: AckSocket;
let service: ServerService;

beforeEach(() => {
  chat = ackSocket();
  service = createServerService({ link: chat.link });
});

afterEach(() => {
  resetAccountStores();
  toasts.clear();
  vi.restoreAllMocks();
});

const toastTexts = (): string[] => get(toasts).map((t) => `${t.kind}: ${t.message}`);

describe('refreshing the server list', () => {
  it('lists the servers, subscribes each one and loads only the channel lists not loaded yet', async () => {
    channelsByServer.set({ 2: [channel(20)] });
    const done = service.refreshServers();
    expect(chat.sent('server:list')).toEqual([undefined]);
    chat.reply('server:list', { servers: [server(1), server(2)] });
    await done;
    expect(get(servers).map((s) => s.id)).toEqual([1, 2]);
    expect(chat.plainEmits('server:subscribe')).toEqual([1, 2]);
    expect(chat.sent('channels:list')).toEqual([{ serverId: 1 }]);
  });

  it('a failed list changes nothing and only warns', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    servers.set([server(9)]);
    const done = service.refreshServers();
    chat.reply('server:list', { error: 'Not signed in' });
    await done;
    expect(get(servers).map((s) => s.id)).toEqual([9]);
    expect(warn).toHaveBeenCalledWith('[servers] list failed:', 'Not signed in');
    expect(get(toasts)).toEqual([]);
  });
});

describe('loading a channel list', () => {
  it('sets both lists, maps every channel to its server, and drops unread of channels gone meanwhile', async () => {
    channelServerMap.set({ 10: 1, 11: 1, 30: 3 });
    seedUnread({ channel: 10 }, 2, 400);
    seedUnread({ channel: 11 }, 4, 500);
    seedUnread({ channel: 30 }, 1, 600);
    const done = service.loadChannels(1);
    chat.reply('channels:list', { channels: [channel(10), channel(12, 'voice')], categories: [category(5)] });
    await done;
    expect(get(channelsByServer)[1].map((c) => c.id)).toEqual([10, 12]);
    expect(get(categoriesByServer)[1]).toEqual([category(5)]);
    expect(get(channelServerMap)).toEqual({ 10: 1, 11: 1, 12: 1, 30: 3 });
    expect(get(channelUnread)).toEqual({ 10: 2, 30: 1 });
    expect(get(firstUnreadByChannel)).toEqual({ 10: 400, 30: 600 });
  });

  it('requests for one server share the one out; after sign-out a new one is made', async () => {
    void service.loadChannels(1);
    void service.loadChannels(1);
    expect(chat.sent('channels:list')).toEqual([{ serverId: 1 }]);
    service.reset();
    void service.loadChannels(1);
    expect(chat.sent('channels:list')).toEqual([{ serverId: 1 }, { serverId: 1 }]);
  });

  it('an answer without lists counts as loaded and empty', async () => {
    const done = service.loadChannels(4);
    chat.reply('channels:list', {});
    await done;
    expect(get(channelsByServer)).toEqual({ 4: [] });
  });
});

describe('joining by invite', () => {
  it.each([
    ['an invite link', ' https://chat.kavro.test/invite/AbC123 ', 'AbC123'],
    ['a code behind the app scheme in capitals', 'KAVRO://INVITE/Xy9', 'Xy9'],
    ['a text that is no code', '  my-vanity  ', 'my-vanity'],
  ])('%s sends %j, refreshes the list and gives the server id', async (_name, text, sent) => {
    const joined = service.joinServer(text);
    expect(chat.sent('server:join')).toEqual([sent]);
    chat.reply('server:join', { server: server(7) });
    await flush();
    chat.reply('server:list', { servers: [server(7)] });
    expect(await joined).toBe(7);
    expect(get(servers).map((s) => s.id)).toEqual([7]);
  });

  it('a refused code shows the service text; an answer without a server gives null quietly', async () => {
    const refused = service.joinServer('AbC123');
    chat.reply('server:join', { error: 'Invite expired' });
    expect(await refused).toBeNull();
    expect(toastTexts()).toEqual(['danger: Invite expired']);
    const empty = service.joinServer('AbC123');
    chat.reply('server:join', {});
    await flush();
    chat.reply('server:list', { servers: [] });
    expect(await empty).toBeNull();
    expect(toastTexts()).toHaveLength(1);
  });

  it('joinAndSelectServer confirms and opens the joined server on its first text channel', async () => {
    const done = service.joinAndSelectServer('AbC123');
    chat.reply('server:join', { server: server(7) });
    await flush();
    chat.reply('server:list', { servers: [server(7)] });
    await flush();
    chat.reply('channels:list', { channels: [channel(70, 'voice'), channel(71)] });
    expect(await done).toBe(7);
    // The list refresh and the selection share one request.
    expect(chat.sent('channels:list')).toEqual([{ serverId: 7 }]);
    expect(toastTexts()).toEqual(['success: Joined the server!']);
    expect(get(activeServerId)).toBe(7);
    expect(get(activeChannelId)).toBe(71);
  });
});

describe('selection', () => {
  it.each([
    ['its first text channel', [channel(1, 'voice'), channel(2), channel(3)], 2],
    ['its first voice channel when it has only voice channels', [channel(4, 'voice'), channel(5, 'voice')], 4],
    ['no channel when it has none', [], null],
  ])('selecting a loaded server selects %s', async (_name, list, expected) => {
    channelsByServer.set({ 1: list });
    await service.selectServer(1);
    expect(get(activeServerId)).toBe(1);
    expect(get(activeChannelId)).toBe(expected);
    expect(chat.sent('channels:list')).toEqual([]);
  });

  it('a server whose list is not loaded is loaded first; a failed load leaves no channel selected', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    activeChannelId.set(99);
    const failing = service.selectServer(2);
    expect(get(activeChannelId)).toBeNull();
    chat.reply('channels:list', { error: 'down' });
    await failing;
    expect([get(activeServerId), get(activeChannelId)]).toEqual([2, null]);
  });

  it('a load that ends after another server was chosen leaves the newer choice alone', async () => {
    channelsByServer.set({ 3: [channel(30)] });
    const slow = service.selectServer(2);
    await service.selectServer(3);
    chat.reply('channels:list', { channels: [channel(20)] });
    await slow;
    expect([get(activeServerId), get(activeChannelId)]).toEqual([3, 30]);
  });

  it('selecting a channel clears its unread count but keeps its first-unread mark; clearing the server selection clears both', () => {
    seedUnread({ channel: 10 }, 3, 500);
    seedUnread({ channel: 11 }, 1, 600);
    service.selectChannel(10);
    expect(get(activeChannelId)).toBe(10);
    expect(get(channelUnread)).toEqual({ 11: 1 });
    expect(get(firstUnreadByChannel)).toEqual({ 10: 500, 11: 600 });
    activeServerId.set(1);
    service.clearServerSelection();
    expect([get(activeServerId), get(activeChannelId)]).toEqual([null, null]);
  });
});

describe('leaving and deleting', () => {
  beforeEach(() => {
    servers.set([server(1), server(2)]);
    channelServerMap.set({ 10: 1, 20: 2 });
    seedUnread({ channel: 10 }, 1);
    seedUnread({ channel: 20 }, 5);
  });

  it.each([
    ['leaving', 'server:leave', (s: ServerService) => s.leaveServer(2)],
    ['deleting', 'server:delete', (s: ServerService) => s.deleteServer(2)],
  ])('%s the selected server drops it, both selections and the unread of its channels', async (_n, event, act) => {
    activeServerId.set(2);
    activeChannelId.set(20);
    const done = act(service);
    expect(chat.sent(event)).toEqual([{ serverId: 2 }]);
    chat.reply(event, {});
    expect(await done).toBe(true);
    expect(get(servers).map((s) => s.id)).toEqual([1]);
    expect([get(activeServerId), get(activeChannelId)]).toEqual([null, null]);
    expect(get(channelUnread)).toEqual({ 10: 1 });
    expect(get(serversWithUnread)).toEqual(new Set([1]));
  });

  it('leaving another server keeps the selection', async () => {
    activeServerId.set(1);
    activeChannelId.set(10);
    const done = service.leaveServer(2);
    chat.reply('server:leave', {});
    await done;
    expect([get(activeServerId), get(activeChannelId)]).toEqual([1, 10]);
  });
});

describe('channels and categories', () => {
  it('creating a channel sends its type and reloads the list', async () => {
    const created = service.createChannel(1, 'general');
    expect(chat.sent('channel:create')).toEqual([{ serverId: 1, name: 'general', type: 'text' }]);
    chat.reply('channel:create', { channelId: 12 });
    await flush();
    chat.reply('channels:list', { channels: [channel(10), channel(12)] });
    expect(await created).toBe(12);
    expect(get(channelsByServer)[1].map((c) => c.id)).toEqual([10, 12]);
  });

  it('deleting the selected channel keeps the server selected, drops the channel and its unread entries', async () => {
    servers.set([server(1)]);
    channelsByServer.set({ 1: [channel(10), channel(11)] });
    channelServerMap.set({ 10: 1, 11: 1 });
    seedUnread({ channel: 11 }, 4, 900);
    activeServerId.set(1);
    activeChannelId.set(11);
    expect(get(serversWithUnread)).toEqual(new Set([1]));
    const done = service.deleteChannel(1, 11);
    expect(chat.sent('channel:delete')).toEqual([{ serverId: 1, channelId: 11 }]);
    chat.reply('channel:delete', {});
    expect(await done).toBe(true);
    expect(get(channelsByServer)[1].map((c) => c.id)).toEqual([10]);
    expect([get(activeServerId), get(activeChannelId)]).toEqual([1, null]);
    expect(get(channelUnread)).toEqual({});
    expect(get(firstUnreadByChannel)).toEqual({});
    expect(get(serversWithUnread)).toEqual(new Set());
  });

  it('updating a channel sends only the patch and changes nothing before the push', async () => {
    channelsByServer.set({ 1: [channel(10)] });
    const done = service.updateChannel(1, 10, { slowmodeSeconds: 10, topic: null });
    expect(chat.sent('channel:update')).toEqual([{ serverId: 1, channelId: 10, slowmodeSeconds: 10, topic: null }]);
    chat.reply('channel:update', {});
    expect(await done).toBe(true);
    expect(get(channelsByServer)[1][0].slowmode_seconds).toBe(0);
  });

  it('creating and deleting a category reload the list; renaming waits for the push', async () => {
    const created = service.createCategory(1, 'Voice');
    chat.reply('category:create', { category: { id: 5, name: 'Voice' } });
    await flush();
    chat.reply('channels:list', { channels: [], categories: [category(5)] });
    expect(await created).toBe(5);
    const renamed = service.renameCategory(1, 5, 'Talk');
    expect(chat.sent('category:rename')).toEqual([{ serverId: 1, categoryId: 5, name: 'Talk' }]);
    chat.reply('category:rename', {});
    expect(await renamed).toBe(true);
    expect(get(categoriesByServer)[1]).toEqual([category(5)]);
    const deleted = service.deleteCategory(1, 5);
    chat.reply('category:delete', {});
    await flush();
    chat.reply('channels:list', { channels: [channel(10)], categories: [] });
    expect(await deleted).toBe(true);
    expect(get(categoriesByServer)[1]).toEqual([]);
  });
});

describe('failures', () => {
  const cases: [string, (s: ServerService) => Promise<unknown>, string, unknown][] = [
    ['createServer', (s) => s.createServer('x'), "Couldn't create server.", null],
    ['joinServer', (s) => s.joinServer('AbC123'), "Couldn't join server.", null],
    ['leaveServer', (s) => s.leaveServer(1), "Couldn't leave server.", false],
    ['deleteServer', (s) => s.deleteServer(1), "Couldn't delete server.", false],
    ['createChannel', (s) => s.createChannel(1, 'x'), "Couldn't create channel.", null],
    ['deleteChannel', (s) => s.deleteChannel(1, 10), "Couldn't delete channel.", false],
    ['updateChannel', (s) => s.updateChannel(1, 10, { name: 'x' }), 'Something went wrong.', false],
    ['createCategory', (s) => s.createCategory(1, 'x'), "Couldn't create category.", null],
    ['renameCategory', (s) => s.renameCategory(1, 5, 'x'), "Couldn't rename category.", false],
    ['deleteCategory', (s) => s.deleteCategory(1, 5), "Couldn't delete category.", false],
  ];

  it.each(cases)('%s without a service text shows its fallback', async (_n, act, text, result) => {
    servers.set([server(1)]);
    channelsByServer.set({ 1: [channel(10)] });
    expect(await act(createServerService({ link: failingLink(new Error('')) }))).toBe(result);
    expect(toastTexts()).toEqual([`danger: ${text}`]);
    expect(get(servers)).toHaveLength(1);
    expect(get(channelsByServer)[1]).toHaveLength(1);
  });
});
