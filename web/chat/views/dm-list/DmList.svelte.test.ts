// The conversation list against the real messaging, friends and groups services; the test
// plays the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Conversation, DmConversation, FriendRow } from '$core/records';
import { activeChat, conversations, friends, resetAccountStores, user } from '$core/stores';
import {
  answerDialog,
  chooseMenu,
  menuLabels,
  openDialogs,
  rightClick,
  settle,
  texts,
} from '$kit/testing/view-testing';
import { closeContextMenu } from '$kit/context-menu/context-menus';
import { setStreamerMode, setStreamerModeOption } from '$core/shell/streamer-prefs';
import { dmRow, groupRow, me } from '$core/testing/records';
import DmList from './DmList.svelte';
import { pageChat } from '$core/testing/page-sockets';
import { seedUnread } from '$core/testing/unread';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const friend = (id: number, extra: Partial<FriendRow> = {}): FriendRow => ({
  ...me,
  id,
  username: `u${id}`,
  display_name: null,
  online: true,
  status: 'online',
  nickname: null,
  ...extra,
});
const dm = (id: number, extra: Partial<DmConversation> = {}): Conversation => ({ ...(dmRow(id) as DmConversation), ...extra });

let view: ReturnType<typeof mount> | null = null;
// The friend's own items come from the users area by way of app; here they say whose they are.
const chosenFriends: number[] = [];
const friendItems = (friendId: number) => [
  { label: `Friend ${friendId}`, onClick: () => void chosenFriends.push(friendId) },
];
const props = $state({ query: '', friendItems });

function show(query = ''): void {
  props.query = query;
  view = mount(DmList, { target: document.body, props });
  flushSync();
}

const names = (): string[] => texts('.dm-row .name');
const row = (name: string): HTMLElement =>
  [...document.querySelectorAll<HTMLElement>('.dm-row')].find((r) => r.querySelector('.name')?.textContent === name)!;

beforeEach(() => {
  resetAccountStores();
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

describe('filtering', () => {
  beforeEach(() => {
    friends.set([friend(2, { nickname: 'Bestie' })]);
    conversations.set([dm(2, { display_name: 'Ada Lovelace' }), dm(3, { username: 'grace' }), groupRow(7)]);
  });

  it.each([
    ['   ', ['Bestie', 'grace', 'g7']],
    ['BEST', ['Bestie']],
    ['lovelace', ['Bestie']],
    [' Grace ', ['grace']],
    ['g7', ['g7']],
  ])('the query %j keeps %j, in the store order', (query, shown) => {
    show(query);
    expect(names()).toEqual(shown);
  });

  it('says how to start when nothing matches, and when there is nothing at all', () => {
    show('nobody');
    expect(texts('.empty')).toEqual(['Start a chat with a friend.']);
    props.query = '';
    conversations.set([]);
    flushSync();
    expect(texts('.empty')).toEqual(['Start a chat with a friend.']);
    // A chat opened before anything was written in it is no reason to start one.
    activeChat.set({ kind: 'dm', userId: 5 });
    flushSync();
    expect(texts('.empty')).toEqual([]);
  });
});

describe('rows', () => {
  it('show the unread count capped at 99+, and mark unread and open rows', () => {
    conversations.set([dm(2), dm(3), groupRow(7)]);
    seedUnread({ chat: 'dm:2' }, 100);
    seedUnread({ chat: 'group:7' }, 4);
    activeChat.set({ kind: 'dm', userId: 3 });
    show();
    expect(texts('.badge')).toEqual(['99+', '4']);
    expect(row('u2').classList.contains('unread')).toBe(true);
    expect(row('u3').classList.contains('active')).toBe(true);
    expect(row('u3').classList.contains('unread')).toBe(false);
  });

  it('show a partner who is not a friend as offline', () => {
    friends.set([friend(2, { status: 'dnd' })]);
    conversations.set([dm(2), dm(3)]);
    show();
    const dots = [...document.querySelectorAll('.dm-row .dot')].map((d) => d.getAttribute('aria-label'));
    expect(dots).toEqual(['dnd', 'offline']);
  });

  it('show the users glyph for a group picture whose media id is no id', () => {
    conversations.set([{ ...groupRow(7), icon_url: '/api/media/0' } as Conversation]);
    show();
    expect(document.querySelector('.group-icon img')).toBeNull();
    expect(document.querySelector('.group-icon svg')).not.toBeNull();
  });

  it('open their chat on click; the close button hides the conversation without opening it', async () => {
    conversations.set([dm(2), dm(3)]);
    show();
    row('u3').querySelector<HTMLButtonElement>('.dm-close')!.click();
    await settle();
    expect(chat.sent('conversation:hide')).toEqual([{ otherUserId: 3 }]);
    expect(get(activeChat)).toBeNull();
    expect(names()).toEqual(['u2']);
    row('u2').querySelector<HTMLButtonElement>('.dm-open')!.click();
    await settle();
    expect(get(activeChat)).toEqual({ kind: 'dm', userId: 2 });
  });
});

describe('streamer mode', () => {
  afterEach(() => setStreamerMode(false));

  it('blurs the names of direct and group rows while it hides names', () => {
    conversations.set([dm(2), groupRow(7)]);
    setStreamerMode(true);
    show();
    const blurred = () => [...document.querySelectorAll('.dm-row .name')].map((n) => n.classList.contains('sm-redact'));
    expect(blurred()).toEqual([true, true]);
    setStreamerModeOption('hideNames', false);
    flushSync();
    expect(blurred()).toEqual([false, false]);
    setStreamerModeOption('hideNames', true);
    setStreamerMode(false);
    flushSync();
    expect(blurred()).toEqual([false, false]);
  });
});

describe('menus', () => {
  it("offer a call only to an online friend, and the friend's own items only for friends", async () => {
    friends.set([friend(2), friend(4, { online: false })]);
    conversations.set([dm(2), dm(3), dm(4)]);
    show();
    rightClick(row('u3').querySelector('.dm-open')!);
    expect(menuLabels()).toEqual([
      'Open chat',
      'Start voice call (off)',
      'View profile',
      'Close chat',
      'Remove from list',
    ]);
    rightClick(row('u4').querySelector('.dm-open')!);
    expect(menuLabels().slice(0, 2)).toEqual(['Open chat', 'Start voice call (off)']);
    rightClick(row('u2').querySelector('.dm-open')!);
    expect(menuLabels()).toEqual([
      'Open chat',
      'Start voice call',
      'View profile',
      'Close chat',
      'Remove from list',
      '—',
      'Friend 2',
    ]);
    await chooseMenu('Friend 2');
    expect(chosenFriends).toEqual([2]);
  });

  it('let the creator delete a group and anyone else leave it, each after a confirmation', async () => {
    conversations.set([groupRow(7), { ...groupRow(8), creator_id: 5 } as Conversation]);
    show();
    rightClick(row('g7').querySelector('.dm-open')!);
    expect(menuLabels()).toEqual(['Open chat', 'Group settings', 'Close chat', '—', 'Delete group']);
    await chooseMenu('Delete group');
    expect((await answerDialog(false)).message).toBe('Delete group?');
    expect(chat.sent('group:delete')).toEqual([]);

    rightClick(row('g8').querySelector('.dm-open')!);
    expect(menuLabels().at(-1)).toBe('Leave group');
    await chooseMenu('Leave group');
    await answerDialog(true);
    expect(chat.sent('group:leave')).toEqual([8]);
  });
});
