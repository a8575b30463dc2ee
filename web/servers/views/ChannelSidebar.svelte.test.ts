// The channel sidebar against the real server service; the test plays the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { channel, me, server } from '$core/testing/records';
import type { Category, Channel, Server } from '$core/records';
import {
  activeChannelId,
  activeServerId,
  categoriesByServer,
  channelsByServer,
  resetAccountStores,
  servers,
  toasts,
  user,
} from '$core/stores';
import { memoryStorage } from '$core/testing/memory-storage';
import { channelPermsTarget, channelSettingsTarget } from '$core/modals';
import { closeContextMenu, contextMenu } from '$kit/context-menu/context-menus';
import ContextMenuOverlay from '$kit/context-menu/ContextMenuOverlay.svelte';
import { collapsedStorageKey, noVoice, type SidebarVoice } from './channel-sidebar';
import ChannelSidebar from './ChannelSidebar.svelte';
import {
  answerDialog,
  byText,
  chooseMenu,
  menuLabels,
  openDialogs,
  rightClick,
  settle,
  texts,
} from '$kit/testing/view-testing';
import { pageChat } from '$core/testing/page-sockets';
import { seedUnread } from '$core/testing/unread';
import { channelUnread } from '$core/unread';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const SERVER = 1;
const games: Category = { id: 10, name: 'Games' };
let storage: Storage;
let view: ReturnType<typeof mount> | null = null;

function show(row: Server, channels: Channel[], categories: Category[] = [], voice: SidebarVoice = noVoice): void {
  servers.set([row]);
  channelsByServer.set({ [SERVER]: channels });
  categoriesByServer.set({ [SERVER]: categories });
  activeServerId.set(SERVER);
  view = mount(ChannelSidebar, { target: document.body, props: { voice, storage: () => storage } });
  flushSync();
}

const rowOf = (name: string): HTMLElement =>
  [...document.querySelectorAll<HTMLElement>('.ch-row')].find(
    (r) => r.querySelector('.ch-name')?.textContent === name,
  )!;
const manager = server(SERVER, { owner_id: 9, permission_bits: '8' });
const member = server(SERVER, { owner_id: 9, permission_bits: '64' });

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat.socket.emitted.length = 0;
  storage = memoryStorage();
  user.set(me);
});

afterEach(async () => {
  for (const request of openDialogs()) await answerDialog(request.kind === 'confirm' ? false : null);
  closeContextMenu();
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

describe('channels', () => {
  it("show top-level channels (a lost category's too), then each category with its count, badges, empty line", () => {
    show(
      member,
      [channel(1), channel(2, 'text', { category_id: 10 }), channel(3, 'text', { category_id: 77 })],
      [games, { id: 11, name: 'Quiet' }],
    );
    seedUnread({ channel: 2 }, 5);
    flushSync();
    expect(texts('.ch-name')).toEqual(['c1', 'c3', 'c2']);
    expect(texts('.cat-label .cat-text')).toEqual(['Channels', 'Games', 'Quiet']);
    expect(texts('.cat-count')).toEqual(['1', '0']);
    expect(texts('.cat-empty')).toEqual(['No channels in this category yet']);
    expect(rowOf('c2').classList.contains('unread')).toBe(true);
    expect(texts('.ch-badge')).toEqual(['5']);
  });

  it('selecting a channel clears its unread count', () => {
    show(member, [channel(1), channel(2)]);
    seedUnread({ channel: 2 }, 5);
    rowOf('c2').querySelector<HTMLButtonElement>('.ch-btn')!.click();
    flushSync();
    expect(get(activeChannelId)).toBe(2);
    expect(get(channelUnread)).toEqual({});
    expect(rowOf('c2').classList.contains('active')).toBe(true);
  });

  it('without manage channels offers no plus, delete or category menu; invite and leave stay', () => {
    show(member, [channel(1), channel(2, 'text', { category_id: 10 })], [games]);
    expect(document.querySelectorAll('.cat-add, .ch-del, .ch-create-bottom')).toHaveLength(0);
    rightClick(document.querySelectorAll('.cat-label')[1]);
    expect(menuLabels()).toEqual(['Create invite', '—', 'Leave server']);
    rightClick(rowOf('c1').querySelector('.ch-btn')!);
    expect(menuLabels()).toEqual(['Open channel']);
  });

  it('a manager sees every entry there is a window for; deleting a channel from its row asks exactly once', async () => {
    show(manager, [channel(1), channel(2, 'voice', { category_id: 10 })], [games]);
    rightClick(rowOf('c2').querySelector('.ch-btn')!);
    // Managing channels edits them; their permissions take Manage Roles.
    expect(menuLabels()).toEqual(['Join voice', '—', 'Edit Channel', 'Delete channel']);
    rightClick(document.querySelectorAll('.cat-label')[1]);
    expect(menuLabels()).toEqual(['New text channel', 'New voice channel', '—', 'Rename category', 'Delete category']);
    closeContextMenu();

    rowOf('c1').querySelector<HTMLButtonElement>('.ch-del')!.click();
    await settle();
    expect(openDialogs()).toHaveLength(1);
    const asked = await answerDialog(true);
    expect([asked.title, asked.confirmLabel]).toEqual(['Delete channel', 'Delete']);
    expect(openDialogs()).toHaveLength(0);
    expect(chat.sent('channel:delete')).toEqual([{ serverId: SERVER, channelId: 1 }]);
  });
});

describe('the windows of a channel and the server', () => {
  it('a roles manager edits permissions and opens the settings; the entries open their windows', async () => {
    show(server(SERVER, { owner_id: 9, permission_bits: '4' }), [channel(1), channel(2)]);
    rightClick(rowOf('c2').querySelector('.ch-btn')!);
    expect(menuLabels()).toEqual(['Open channel', '—', 'Edit Permissions']);
    await chooseMenu('Edit Permissions');
    expect(get(channelPermsTarget)).toEqual({ channelId: 2, serverId: SERVER, channelName: 'c2' });
    rightClick(document.querySelector('.ch-scroll')!);
    expect(menuLabels()).toContain('Server settings');
  });

  it('a channels manager edits the channel', async () => {
    show(manager, [channel(1)]);
    rightClick(rowOf('c1').querySelector('.ch-btn')!);
    await chooseMenu('Edit Channel');
    expect(get(channelSettingsTarget)).toEqual({ channelId: 1, serverId: SERVER });
  });
});

describe('creating channels', () => {
  it('top level: the prompt answer becomes a lower-case, hyphenated name', async () => {
    show(manager, [channel(1)]);
    document.querySelector<HTMLButtonElement>('.ch-create-bottom')!.click();
    await settle();
    const asked = await answerDialog('  Game   Night ');
    expect([asked.title, asked.defaultValue]).toEqual(['Channel name', 'general']);
    expect(asked.maxLength).toBe(50);
    expect(chat.sent('channel:create')).toEqual([{ serverId: SERVER, name: 'game-night', type: 'text' }]);
  });

  it('a blank answer creates nothing', async () => {
    show(manager, [channel(1)]);
    document.querySelector<HTMLButtonElement>('.ch-create-bottom')!.click();
    await settle();
    await answerDialog('   ');
    expect(chat.sent('channel:create')).toEqual([]);
  });

  it('inside a collapsed category: expands it, stores the set, reloads and confirms', async () => {
    storage.setItem(collapsedStorageKey, JSON.stringify([`${SERVER}:10`, '5:6']));
    show(manager, [channel(1, 'text', { category_id: 10 })], [games]);
    expect(texts('.ch-name')).toEqual([]);
    rightClick(document.querySelectorAll('.cat-label')[0]);
    await chooseMenu('New voice channel');
    const asked = await answerDialog('Lounge');
    expect([asked.title, asked.defaultValue]).toEqual(['Channel name in Games', 'voice']);
    expect(chat.sent('channel:create')).toEqual([{ serverId: SERVER, name: 'lounge', type: 'voice', categoryId: 10 }]);
    chat.reply('channel:create', { channel: { id: 2 } });
    await settle();
    expect(JSON.parse(storage.getItem(collapsedStorageKey)!)).toEqual(['5:6']);
    expect(chat.sent('channels:list')).toEqual([{ serverId: SERVER }]);
    const listed = [channel(1, 'text', { category_id: 10 }), channel(2, 'voice', { category_id: 10 })];
    chat.reply('channels:list', { channels: listed, categories: [games] });
    await settle();
    expect(texts('.ch-name')).toEqual(['c1', 'c2']);
    expect(get(toasts).map((t) => [t.kind, t.message])).toEqual([['success', '#lounge created']]);
  });

  it("from a category's plus: offers the kind, its own first, and follows the choice with the name", async () => {
    show(manager, [channel(2, 'voice', { category_id: 10 })], [games]);
    document.querySelector<HTMLButtonElement>('.cat-add')!.click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    const name = dialog.querySelector<HTMLInputElement>('input')!;
    expect(dialog.getAttribute('aria-label')).toBe('New channel');
    expect(name.maxLength).toBe(50);
    expect([texts('[role="radio"][aria-checked="true"]'), name.value]).toEqual([['Voice'], 'voice']);
    byText<HTMLButtonElement>('[role="radio"]', 'Text').click();
    flushSync();
    expect(name.value).toBe('general');
    name.value = 'Board Games';
    name.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    byText<HTMLButtonElement>('[role="radio"]', 'Voice').click();
    flushSync();
    expect(name.value).toBe('Board Games');
    byText<HTMLButtonElement>('button', 'Create').click();
    await settle();
    expect(chat.sent('channel:create')).toEqual([
      { serverId: SERVER, name: 'board-games', type: 'voice', categoryId: 10 },
    ]);
  });

  it('a new category starts without a name and asks for one under its own label', async () => {
    show(manager, []);
    document.querySelector<HTMLButtonElement>('.srv-name')!.click();
    flushSync();
    await chooseMenu('New category');
    const asked = await answerDialog(' Projects ');
    expect([asked.title, asked.message, asked.defaultValue ?? '']).toEqual(['New category', 'Category name', '']);
    expect(chat.sent('category:create')).toEqual([{ serverId: SERVER, name: 'Projects' }]);
  });

  it('inside a category: a refusal shows the service text and changes nothing', async () => {
    storage.setItem(collapsedStorageKey, JSON.stringify([`${SERVER}:10`]));
    show(manager, [], [games]);
    document.querySelector<HTMLButtonElement>('.cat-add')!.click();
    flushSync();
    byText<HTMLButtonElement>('button', 'Create').click();
    await settle();
    expect(chat.sent('channel:create')).toEqual([{ serverId: SERVER, name: 'general', type: 'text', categoryId: 10 }]);
    chat.reply('channel:create', { error: 'Name taken' });
    await settle();
    expect(get(toasts).map((t) => [t.kind, t.message])).toEqual([['danger', 'Name taken']]);
    expect(storage.getItem(collapsedStorageKey)).toBe('["1:10"]');
    expect(chat.sent('channels:list')).toEqual([]);
  });
});

describe('collapsing', () => {
  it('an unreadable stored set shows every category open, and the next toggle overwrites it', () => {
    storage.setItem(collapsedStorageKey, 'not json');
    show(member, [channel(1, 'text', { category_id: 10 })], [games]);
    const toggle = document.querySelector<HTMLButtonElement>('.cat-toggle')!;
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    toggle.click();
    flushSync();
    expect(texts('.ch-name')).toEqual([]);
    expect(storage.getItem(collapsedStorageKey)).toBe('["1:10"]');
  });
});

describe('the header menu', () => {
  let overlay: ReturnType<typeof mount> | null = null;
  beforeEach(() => {
    overlay = mount(ContextMenuOverlay, { target: document.body });
  });
  afterEach(() => {
    closeContextMenu();
    flushSync();
    if (overlay) unmount(overlay);
    overlay = null;
  });
  const nameButton = (): HTMLButtonElement => document.querySelector<HTMLButtonElement>('.srv-name')!;
  const openHeaderMenu = (): void => {
    nameButton().click();
    flushSync();
  };
  const expanded = (): string | null => nameButton().getAttribute('aria-expanded');

  it('lists what the rights allow in the kit menu, and the name button says whether it is open', () => {
    show(server(SERVER, { owner_id: me.id }), []);
    expect(nameButton().getAttribute('aria-haspopup')).toBe('menu');
    expect(expanded()).toBe('false');
    openHeaderMenu();
    expect(expanded()).toBe('true');
    expect(menuLabels()).toEqual([
      'Create invite',
      'New text channel (top-level)',
      'New voice channel (top-level)',
      'New category',
      'Server settings',
      '—',
      'Delete server',
    ]);
    expect(document.querySelector('[role="menuitem"].danger')?.textContent?.trim()).toBe('Delete server');
    openHeaderMenu();
    expect(expanded()).toBe('false');
  });

  it.each([
    {
      how: 'Escape',
      act: () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })),
    },
    { how: 'an outside click', act: () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })) },
    { how: 'choosing an item', act: () => byText<HTMLButtonElement>('[role="menuitem"]', 'Create invite').click() },
    {
      how: 'a server change',
      act: () => {
        servers.set([member, server(2)]);
        activeServerId.set(2);
      },
    },
    { how: 'leaving the server', act: () => servers.set([]) },
  ])('closes on $how', ({ act }) => {
    show(member, []);
    openHeaderMenu();
    act();
    flushSync();
    expect(get(contextMenu)).toBeNull();
    if (document.querySelector('.srv-name')) expect(expanded()).toBe('false');
  });

  it('another menu opened meanwhile is no header menu', () => {
    show(member, [channel(1)]);
    openHeaderMenu();
    rightClick(rowOf('c1').querySelector('.ch-btn')!);
    expect(menuLabels()).toEqual(['Open channel']);
    expect(expanded()).toBe('false');
  });
});

describe('voice occupants', () => {
  it('list under their channel with mute, deafen and screen marks; a server mute keeps the dot lit', () => {
    const voice: SidebarVoice = {
      occupantsByChannel: {
        2: [
          { id: me.id, username: 'me', display_name: 'Me', is_muted: false, is_deafened: false, is_server_muted: true },
          { id: 7, username: 'bo', display_name: null, is_muted: true, is_deafened: true, is_server_muted: false },
        ],
      },
      connectedChannelId: 2,
      screenSharing: new Set([7]),
      speaking: new Set([7]),
      join: vi.fn(),
      refresh: vi.fn(),
    };
    show(member, [channel(1), channel(2, 'voice'), channel(3, 'voice')], [], voice);
    expect(voice.refresh).toHaveBeenCalledWith(SERVER, [2, 3]);
    expect(texts('.v-count')).toEqual(['2']);
    const lines = [...document.querySelectorAll('.v-user')].map((line) => ({
      name: line.querySelector('.v-name')?.textContent,
      self: line.classList.contains('self'),
      talking: line.querySelector('.v-dot')!.classList.contains('talking'),
      speaking: line.classList.contains('speaking'),
      marks: ['.v-muted', '.v-deaf', '.v-screen'].filter((mark) => line.querySelector(mark)),
    }));
    expect(lines).toEqual([
      { name: 'Me', self: true, talking: true, speaking: false, marks: ['.v-muted'] },
      { name: 'bo', self: false, talking: false, speaking: true, marks: ['.v-muted', '.v-deaf', '.v-screen'] },
    ]);
    expect(rowOf('c2').classList.contains('active')).toBe(true);

    // Opening the connected channel only selects it; another voice channel is joined as well.
    (rowOf('c2').querySelector('.ch-btn') as HTMLButtonElement).click();
    expect(voice.join).not.toHaveBeenCalled();
    (rowOf('c3').querySelector('.ch-btn') as HTMLButtonElement).click();
    expect(voice.join).toHaveBeenCalledWith(expect.objectContaining({ id: 3, type: 'voice' }), SERVER);
  });
});
