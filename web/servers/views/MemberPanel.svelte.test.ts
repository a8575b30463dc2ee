// The member panel against the real members and groups services; the test plays the service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { groupRow, me } from '$core/testing/records';
import type { Conversation, ServerMember } from '$core/records';
import {
  activeChat,
  activeServerId,
  conversations,
  resetAccountStores,
  serverBotsByServer,
  serverMembersByServer,
  toasts,
  user,
} from '$core/stores';
import { closeContextMenu } from '$kit/context-menu/context-menus';
import { canModerate, memberSections } from './member-panel';
import MemberPanel from './MemberPanel.svelte';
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

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const m = (id: number, name: string, role: ServerMember['role'] = 'member', online = true): ServerMember => ({
  id,
  username: name.toLowerCase(),
  display_name: name,
  avatar_url: null,
  custom_status: null,
  status: online ? 'online' : 'offline',
  online,
  role,
  roles: [],
  activity: null,
  activities: [],
  badges: [],
});

let view: ReturnType<typeof mount> | null = null;
function show(): void {
  view = mount(MemberPanel, { target: document.body });
  flushSync();
}
const rowOf = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.mb-row')].find(
    (r) => r.querySelector('.mb-name')?.textContent === name,
  )!;

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat.socket.emitted.length = 0;
  user.set(me);
});

afterEach(async () => {
  for (const request of openDialogs()) await answerDialog(request.kind === 'confirm' ? false : null);
  closeContextMenu();
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

describe('member sections', () => {
  it('put owners, admins, online and offline apart, each by name, and leave out empty ones', () => {
    const sections = memberSections([
      m(1, 'zed', 'member', false),
      m(2, 'Bea'),
      m(3, 'amy'),
      m(4, 'Cy', 'member', false),
    ]);
    expect(sections.map((s) => [s.id, s.members.map((x) => x.display_name)])).toEqual([
      ['online', ['amy', 'Bea']],
      ['offline', ['Cy', 'zed']],
    ]);
  });

  it.each([
    ['owner', 'admin', true],
    ['admin', 'admin', true],
    ['admin', 'member', true],
    ['admin', 'owner', false],
    ['member', 'member', false],
    [null, 'member', false],
  ] as const)('a %s may remove a %s: %s', (self, target, allowed) => {
    const list = self === null ? [] : [m(me.id, 'Me', self)];
    expect(canModerate(list, me.id, m(5, 'T', target))).toBe(allowed);
  });
});

describe('the server view', () => {
  it('loads a missing list once, shows Loading… meanwhile, then the sections and bots', async () => {
    activeServerId.set(1);
    show();
    expect(texts('.mb-loading')).toEqual(['Loading…']);
    expect(chat.sent('server:members')).toEqual([{ serverId: 1 }]);
    chat.reply('server:members', {
      members: [
        { id: 2, username: 'own', display_name: 'Own', role: 'owner', online: true, status: 'online' },
        { id: 3, username: 'off', role: 'member', online: false, status: 'offline' },
        {
          id: me.id,
          username: 'me',
          role: 'admin',
          online: true,
          status: 'online',
          activity: { name: 'Chess', activity_type: 'playing' },
        },
      ],
    });
    await settle();
    const bot = { id: 9, name: 'Helper', username: 'helper', avatar_url: null, added_at: '', added_by: null };
    serverBotsByServer.set({ 1: [bot] });
    flushSync();
    expect(chat.sent('server:members')).toHaveLength(1);
    expect(texts('.mb-title')).toEqual(['Members — 3']);
    expect(texts('.mb-section')).toEqual(['Owners', 'Admins', 'Offline — 1', 'Bots — 1']);
    expect(rowOf('off').classList.contains('offline')).toBe(true);
    expect(rowOf('me').querySelector('.mb-sub')?.textContent?.trim()).toBe('Chess');
    expect(texts('.mb-row--bot .mb-bot')).toEqual(['BOT']);
  });

  it('a failed load leaves the list unloaded and offers a retry, which loads it', async () => {
    activeServerId.set(1);
    show();
    chat.reply('server:members', { error: 'nope' });
    await settle();
    expect(get(serverMembersByServer)).toEqual({});
    expect(texts('.mb-loading')).toEqual(["Couldn't load members."]);
    expect(chat.sent('server:members')).toHaveLength(1);
    document.querySelector<HTMLButtonElement>('.mb-retry')!.click();
    await settle();
    expect(texts('.mb-loading')).toEqual(['Loading…']);
    chat.reply('server:members', { members: [{ id: 2, username: 'own', role: 'owner', online: true }] });
    await settle();
    expect(texts('.mb-title')).toEqual(['Members — 1']);
  });

  it('an admin may kick and ban others but not the owner; a ban with an empty reason still bans', async () => {
    serverMembersByServer.set({ 1: [m(me.id, 'Me', 'admin'), m(2, 'Own', 'owner'), m(3, 'Al', 'admin')] });
    activeServerId.set(1);
    show();
    rightClick(rowOf('Own'));
    expect(menuLabels()).toEqual(['View profile', 'Send message', 'Start voice call']);
    closeContextMenu();
    rightClick(rowOf('Me'));
    expect(menuLabels()).toEqual(['View profile']);
    closeContextMenu();
    rightClick(rowOf('Al'));
    expect(menuLabels()).toEqual([
      'View profile',
      'Send message',
      'Start voice call',
      '—',
      'Kick from server',
      'Ban from server',
    ]);
    await chooseMenu('Ban from server');
    // One question that takes the reason as well.
    const asked = await answerDialog('');
    expect([asked.kind, asked.title, asked.message, asked.placeholder, asked.confirmLabel, asked.variant]).toEqual([
      'prompt',
      'Ban from server',
      'Ban Al from the server?',
      'Ban reason (optional)',
      'Ban from server',
      'danger',
    ]);
    expect(openDialogs()).toEqual([]);
    expect(chat.sent('server:ban')).toEqual([{ serverId: 1, targetUserId: 3, reason: '' }]);
    chat.reply('server:ban', {});
    await settle();
    expect(get(toasts).map((t) => t.message)).toEqual(['Member banned.']);
  });
});

describe('the group view', () => {
  it('loads the open group once and crowns its creator', async () => {
    conversations.set([{ ...groupRow(7), creator_id: 4 } as Conversation]);
    activeChat.set({ kind: 'group', groupId: 7 });
    show();
    expect(chat.sent('group:members')).toEqual([7]);
    chat.reply('group:members', {
      members: [
        { id: 4, username: 'cre' },
        { id: me.id, username: 'me', display_name: 'Me' },
      ],
    });
    await settle();
    expect(texts('.mb-title')).toEqual(['Members — 2']);
    expect(texts('.mb-name')).toEqual(['cre', 'Me']);
    expect(rowOf('cre').querySelector('.mb-badge')?.getAttribute('title')).toBe('Group creator');
    expect(rowOf('Me').querySelector('.mb-badge')).toBeNull();
  });

  it('says when the load failed, and loads again on retry', async () => {
    activeChat.set({ kind: 'group', groupId: 8 });
    show();
    chat.reply('group:members', { error: 'Not now.' });
    await settle();
    expect(texts('.mb-loading')).toEqual(["Couldn't load members."]);
    document.querySelector<HTMLButtonElement>('.mb-retry')!.click();
    await settle();
    expect(chat.sent('group:members')).toEqual([8, 8]);
  });
});
