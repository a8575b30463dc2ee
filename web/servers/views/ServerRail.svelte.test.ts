// The server rail against the real server and messaging services; the test plays the service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation } from '$core/records';
import { dmRow, me, server } from '$core/testing/records';
import { inviteTargetServerId, modalOf, openModals } from '$core/modals';
import {
  activeChat,
  activeServerId,
  channelServerMap,
  conversations,
  resetAccountStores,
  servers,
  user,
} from '$core/stores';
import { closeContextMenu } from '$kit/context-menu/context-menus';
import { serverInitials } from './server-names';
import ServerRail from './ServerRail.svelte';
import {
  answerDialog,
  chooseMenu,
  menuLabels,
  openDialogs,
  rightClick,
  settle,
  texts,
} from '$kit/testing/view-testing';
import { pageChat } from '$core/testing/page-sockets';
import { seedUnread } from '$core/testing/unread';
import { markSeen } from '$core/unread';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

let view: ReturnType<typeof mount> | null = null;
const onAddServer = vi.fn();
const onExplore = vi.fn();
const onDownload = vi.fn();
const onHelp = vi.fn();

function show(): void {
  view = mount(ServerRail, { target: document.body, props: { onAddServer, onExplore, onDownload, onHelp } });
  flushSync();
}

const icon = (name: string): HTMLButtonElement =>
  document.querySelector<HTMLButtonElement>(`.srv-icon[title="${name}"]`)!;
const dotShown = (name: string): boolean =>
  icon(name).parentElement!.querySelector('.unread-dot')!.classList.contains('show');

beforeEach(() => {
  resetAccountStores();
  chat.socket.emitted.length = 0;
  user.set(me);
});

afterEach(async () => {
  for (const request of openDialogs()) await answerDialog(false);
  closeContextMenu();
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('server initials', () => {
  it.each([
    ['  alpha   beta  gamma ', 'AB'],
    ['kavro', 'K'],
    ['', '?'],
    ['   ', '?'],
    ['élan vital', 'ÉV'],
  ])('%j gives %j', (name, initials) => {
    expect(serverInitials(name)).toBe(initials);
  });
});

describe('the rail', () => {
  it('marks home while no server is selected, and the server while it is', async () => {
    servers.set([server(1), server(2)]);
    show();
    const home = document.querySelector<HTMLButtonElement>('.rail-btn--home')!;
    expect(home.classList.contains('active')).toBe(true);
    icon('S2').click();
    await settle();
    expect(get(activeServerId)).toBe(2);
    expect(home.classList.contains('active')).toBe(false);
    expect(icon('S2').classList.contains('active')).toBe(true);
    home.click();
    flushSync();
    expect(get(activeServerId)).toBeNull();
  });

  it('shows the unread dot of a server with unread channels only while it is not selected', () => {
    servers.set([server(1), server(2)]);
    channelServerMap.set({ 11: 1, 21: 2 });
    seedUnread({ channel: 11 }, 3);
    show();
    expect([dotShown('S1'), dotShown('S2')]).toEqual([true, false]);
    activeServerId.set(1);
    flushSync();
    expect(dotShown('S1')).toBe(false);
  });

  it('lists direct chats with unread messages, most first, capped at 99+, and opens one', async () => {
    conversations.set([dmRow(2), { ...dmRow(3), display_name: 'Cleo' } as Conversation]);
    seedUnread({ chat: 'dm:2' }, 1);
    seedUnread({ chat: 'dm:3' }, 100);
    show();
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('.rail-dm')];
    expect(buttons.map((b) => b.title)).toEqual(['Cleo · 100', 'u2 · 1']);
    expect(texts('.rail-dm-badge')).toEqual(['99+', '1']);
    buttons[1].click();
    await settle();
    expect(get(activeChat)).toEqual({ kind: 'dm', userId: 2 });
    markSeen({ chat: 'dm:3' });
    flushSync();
    expect(document.querySelector('.rail-dms')).toBeNull();
  });

  it('opens the add, discover, download and help dialogs through the layout', () => {
    show();
    document.querySelector<HTMLButtonElement>('.rail-btn--plus')!.click();
    document.querySelector<HTMLButtonElement>('[title="Discover servers"]')!.click();
    document.querySelector<HTMLButtonElement>('[title="Download Kavro"]')!.click();
    const help = document.querySelector<HTMLButtonElement>('.rail-btn--help')!;
    expect(help.title).toBe('Help & shortcuts');
    help.click();
    expect([onAddServer, onExplore, onDownload, onHelp].map((f) => f.mock.calls.length)).toEqual([1, 1, 1, 1]);
  });
});

describe('the server menu', () => {
  it('gives the owner deletion, asked first', async () => {
    servers.set([server(1, { owner_id: me.id })]);
    channelServerMap.set({});
    show();
    rightClick(icon('S1'));
    expect(menuLabels()).toEqual(['Open server', 'Create invite', 'Server settings', '—', 'Delete server']);
    await chooseMenu('Create invite');
    expect(get(inviteTargetServerId)).toBe(1);

    rightClick(icon('S1'));
    await chooseMenu('Delete server');
    const asked = await answerDialog(true);
    expect([asked.title, asked.message, asked.confirmLabel]).toEqual([
      'Delete server',
      "Delete this server permanently? This can't be undone.",
      'Delete server',
    ]);
    chat.reply('server:delete', {});
    await settle();
    expect(chat.sent('server:delete')).toEqual([{ serverId: 1 }]);
    expect(get(servers)).toEqual([]);
  });

  it('server settings open once the server is selected', async () => {
    servers.set([server(1, { owner_id: me.id })]);
    show();
    rightClick(icon('S1'));
    await chooseMenu('Server settings');
    expect(modalOf(get(openModals), 'serverSettings')).toBeNull();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect([get(activeServerId), modalOf(get(openModals), 'serverSettings')]).toEqual([1, { kind: 'serverSettings' }]);
  });

  it('lets anyone else leave, and a declined confirmation sends nothing', async () => {
    servers.set([server(1, { owner_id: 9 })]);
    show();
    rightClick(icon('S1'));
    expect(menuLabels()).toEqual(['Open server', 'Create invite', '—', 'Report server', 'Leave server']);
    await chooseMenu('Leave server');
    expect((await answerDialog(false)).message).toBe('Leave this server?');
    expect(chat.sent('server:leave')).toEqual([]);
  });
});
