// The direct-chat view against the real messaging service; the test plays the chat service.
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DmConversation, FriendRow, GroupConversation } from '$core/records';
import {
  activeChat,
  conversations,
  dmProfileRailOpen,
  friends,
  messagesByChat,
  resetAccountStores,
  user,
} from '$core/stores';
import { pageChat } from '$core/testing/page-sockets';
import { groupRow, me, raw, stored } from '$core/testing/records';
import { dialogQueue, resolveDialog } from '$kit/dialogs/dialogs';
import { messaging } from '../messaging/messages.service';
import { seedUnread } from '$core/testing/unread';
import { firstUnreadByChat, unreadByChat } from '$core/unread';
import { viewSlotsContext } from '$core/view-slots';
import ConversationView from './ConversationView.svelte';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const partner: FriendRow = { ...me, id: 2, username: 'ada', display_name: 'Ada', online: true, nickname: null };
const ROW_PX = 100;
const VIEW_PX = 500;

let view: ReturnType<typeof mount> | null = null;

const settle = async (): Promise<void> => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

// The profile panel is the users area's, handed down by app; here a stand-in names its user.
const profileRail = createRawSnippet((userId: () => number) => ({
  render: () => `<aside class="rail" data-user-id="${userId()}"></aside>`,
}));

// jsdom lays nothing out: the list is as tall as its rows, in a view of fixed height.
function show(): HTMLElement {
  view = mount(ConversationView, { target: document.body, context: viewSlotsContext({ profileRail }) });
  flushSync();
  const list = document.querySelector<HTMLElement>('.list')!;
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => VIEW_PX });
  Object.defineProperty(list, 'scrollHeight', {
    configurable: true,
    get: () => list.querySelectorAll('article.msg').length * ROW_PX,
  });
  return list;
}

const history = (): unknown[] => chat.sent('messages:history');
const shownIds = (): number[] =>
  [...document.querySelectorAll<HTMLElement>('article.msg')].map((a) => Number(a.dataset.messageId));

beforeEach(() => {
  resetAccountStores();
  messaging.reset();
  chat.socket.emitted.length = 0;
  user.set(me);
  friends.set([partner]);
  // The profile panel asks for the partner too; the tests of the panel open it themselves.
  dmProfileRailOpen.set(false);
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

describe('history', () => {
  it('that failed shows the error with a retry, not the start of the conversation', async () => {
    activeChat.set({ kind: 'dm', userId: 2 });
    show();
    await settle();
    expect(history()).toHaveLength(1);
    chat.reply('messages:history', { error: 'The service is busy.' });
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toContain('The service is busy.');
    expect(document.body.textContent).not.toContain('No messages yet');
    expect(document.body.textContent).not.toContain('Beginning of conversation');

    document.querySelector<HTMLButtonElement>('[role="alert"] button')!.click();
    await settle();
    expect(history()).toHaveLength(2);
    chat.reply('messages:history', { messages: [raw(1, 2, 'at last')], hasMore: false });
    await settle();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(shownIds()).toEqual([1]);
    expect(document.body.textContent).toContain('Beginning of conversation');
  });

  it('of a list that pushes began loads on first open, and pages until the view is full', async () => {
    messagesByChat.set({ 'dm:2': [stored(10, 2)] });
    activeChat.set({ kind: 'dm', userId: 2 });
    show();
    await settle();
    expect(history()).toEqual([{ recipientId: 2, limit: 50 }]);
    chat.reply('messages:history', { messages: [7, 8, 9, 10].map((id) => raw(id, 2)), hasMore: true });
    await settle();
    // Four rows do not fill the view: the next older page is asked for by itself.
    expect(history()).toEqual([
      { recipientId: 2, limit: 50 },
      { recipientId: 2, limit: 50, before: 7 },
    ]);
    chat.reply('messages:history', { messages: [4, 5, 6].map((id) => raw(id, 2)), hasMore: true });
    await settle();
    expect(shownIds()).toEqual([4, 5, 6, 7, 8, 9, 10]);
    // Now the list fills the view: further pages wait for the user to scroll up.
    expect(history()).toHaveLength(2);
  });
});

it('clears the count of the shown chat and forgets its first-unread mark on leaving', async () => {
  messagesByChat.set({ 'dm:2': [stored(1, 2), stored(2, 2)], 'dm:3': [stored(3, 3)] });
  seedUnread({ chat: 'dm:2' }, 1, 2);
  seedUnread({ chat: 'dm:3' }, 1, 3);
  activeChat.set({ kind: 'dm', userId: 2 });
  show();
  await settle();
  expect(get(unreadByChat)).toEqual({ 'dm:3': 1 });
  const divider = document.querySelector('[role="separator"]');
  expect(divider?.nextElementSibling?.getAttribute('data-message-id')).toBe('2');

  activeChat.set({ kind: 'dm', userId: 3 });
  flushSync();
  expect(get(firstUnreadByChat)).toEqual({ 'dm:3': 3 });
  activeChat.set({ kind: 'dm', userId: 2 });
  flushSync();
  expect(document.querySelector('[role="separator"]')).toBeNull();
});

describe('a partner who is no friend', () => {
  it.each([
    ['the conversation row', true],
    ['the profile the view loads', false],
  ])('is named from %s, in the header and as the author', async (_, withRow) => {
    friends.set([]);
    if (withRow) {
      const row: DmConversation = {
        type: 'dm',
        id: 40,
        other_user_id: 3,
        username: 'cleo',
        display_name: 'Cleo',
        avatar_url: null,
        last_message_at: null,
      };
      conversations.set([row]);
    }
    messagesByChat.set({ 'dm:3': [stored(1, 3, 'hi'), stored(2, me.id, 'hello')] });
    activeChat.set({ kind: 'dm', userId: 3 });
    show();
    await settle();
    if (!withRow) {
      chat.reply('user:profile', { profile: { id: 3, username: 'cleo', display_name: 'Cleo', avatar_url: null } });
      await settle();
    }
    expect(document.querySelector('.head .title')?.textContent).toBe('Cleo');
    const names = [...document.querySelectorAll('article.msg .name')].map((n) => n.textContent?.trim());
    expect(names).toEqual(['Cleo', me.display_name]);
  });
});

describe('the header', () => {
  it.each([
    ['the creator', me.id, 'Delete group', 'group:delete'],
    ['a member', 99, 'Leave group', 'group:leave'],
  ])('of a group offers %s its way out, asked first', async (_, creatorId, label, event) => {
    conversations.set([{ ...(groupRow(7) as GroupConversation), creator_id: creatorId }]);
    activeChat.set({ kind: 'group', groupId: 7 });
    show();
    await settle();
    document.querySelector<HTMLButtonElement>(`.head button[aria-label="${label}"]`)!.click();
    await settle();
    const [asked] = get(dialogQueue);
    expect([asked.title, asked.message, asked.confirmLabel]).toEqual([label, `${label}?`, label]);
    resolveDialog(asked.id, true);
    await settle();
    expect(chat.sent(event)).toEqual([7]);
  });

  it("of a friend's chat shows one presence dot, beside the name", async () => {
    activeChat.set({ kind: 'dm', userId: 2 });
    show();
    await settle();
    expect(document.querySelectorAll('.head [role="img"]')).toHaveLength(1);
  });

  it("of a friend's chat folds the profile panel beside the chat in and out", async () => {
    activeChat.set({ kind: 'dm', userId: 2 });
    show();
    await settle();
    const toggle = document.querySelector<HTMLButtonElement>('.head button[aria-label="Profile"]')!;
    expect([toggle.title, document.querySelector('aside.rail')]).toEqual(['Show profile', null]);
    toggle.click();
    await settle();
    expect(toggle.title).toBe('Hide profile');
    expect(document.querySelector<HTMLElement>('aside.rail')?.dataset.userId).toBe('2');
    toggle.click();
    await settle();
    expect(document.querySelector('aside.rail')).toBeNull();
  });
});
