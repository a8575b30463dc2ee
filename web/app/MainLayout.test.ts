import { flushSync, mount, unmount } from 'svelte';
import { get, type Writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { channel, me, raw, server } from '$core/testing/records';
import * as sockets from '$core/api/sockets';
import { appController } from '$core/session/app-controller';
import { closeModal, openModal, profileTargetUserId } from '$core/modals';
import {
  activeChannelId,
  activeChat,
  activeServerId,
  authToken,
  channelsByServer,
  dmProfileRailOpen,
  friends,
  groupMembersByGroup,
  resetAccountStores,
  serverMembersByServer,
  servers,
  toasts,
  user,
} from '$core/stores';
import { channelMessaging } from '../chat/channels/channel-messaging.service';
import { messaging } from '../chat/messaging/messages.service';
import { fakeSockets, settleFakeChat } from '$core/testing/page-sockets';
import { voiceChannel } from '../calls/calls.service';
import MainLayout from './MainLayout.svelte';

// Both sockets are fakes that play the service; requests go through the real acknowledgement path.
vi.mock('$core/api/sockets', async (original) =>
  (await import('$core/testing/page-sockets')).withFakeSockets(original),
);

const { chat } = await fakeSockets();

const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
  flushSync();
};
const requests = (event: string) => chat.emitted.filter(([name]) => name === event);
const answer = (event: string, reply: unknown) => (requests(event).at(-1)!.at(-1) as (a: unknown) => void)(reply);
const statusRow = (label: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('.status-row')].find(
    (row) => row.querySelector('.status-label')?.textContent === label,
  );
const byText = (text: string) =>
  [...document.body.querySelectorAll<HTMLElement>('button, p, span')].find((el) => el.textContent?.trim() === text);

let layout: ReturnType<typeof mount> | null = null;
let bound: string[];

function show(): void {
  layout = mount(MainLayout, { target: document.body });
  flushSync();
}

function hide(): void {
  if (layout) unmount(layout);
  layout = null;
  flushSync();
}

beforeEach(() => {
  bound = [];
  const on = chat.on.bind(chat);
  vi.spyOn(chat, 'on').mockImplementation((event, listener) => {
    bound.push(event);
    return on(event, listener);
  });
  authToken.set('tok-1');
  user.set({ ...me, status: 'online', custom_status: null });
});

afterEach(async () => {
  hide();
  await settleFakeChat(chat);
  vi.restoreAllMocks();
  vi.clearAllMocks();
  resetAccountStores();
  toasts.clear();
});

describe('binding and connecting', () => {
  it('binds nothing and connects nothing without a token', () => {
    authToken.set(null);
    show();
    expect(bound).toEqual([]);
    expect(sockets.connectSocket).not.toHaveBeenCalled();
    expect(sockets.connectVoiceSocket).not.toHaveBeenCalled();
  });

  it('connects both sockets with the token and leaves no handler behind on unmount', () => {
    show();
    expect(sockets.connectSocket).toHaveBeenCalledWith('tok-1');
    expect(sockets.connectVoiceSocket).toHaveBeenCalledWith('tok-1');
    const samples = ['message:received', 'server:deleted', 'channel:message:received', 'user:updated'];
    expect(bound).toEqual(expect.arrayContaining([...samples, 'presence:update', 'connect']));
    hide();
    // The typing handler is the one that stays: it is bound once per page.
    const left = [...new Set(bound)].filter((event) => chat.listenerCount(event) > 0);
    expect(left).toEqual(['typing:update']);
    expect(sockets.disconnectVoiceSocket).toHaveBeenCalledTimes(1);
    expect(sockets.disconnectSocket).not.toHaveBeenCalled();
  });

  it('binds again after a sign-out and sign-in, with the typing handler still bound once', () => {
    show();
    hide();
    show();
    expect(chat.listenerCount('user:updated')).toBe(1);
    expect(chat.listenerCount('typing:update')).toBe(1);
    chat.open();
    expect(requests('conversations:list')).toHaveLength(1);
  });
});

describe('reloads', () => {
  it('reloads conversations and servers on the first connect and on every reconnect', async () => {
    show();
    expect(requests('conversations:list')).toHaveLength(0);
    chat.open();
    expect([requests('conversations:list').length, requests('server:list').length]).toEqual([1, 1]);
    answer('server:list', { servers: [] });
    answer('conversations:list', { conversations: [] });
    await flush();
    chat.disconnect();
    chat.open();
    expect([requests('conversations:list').length, requests('server:list').length]).toEqual([2, 2]);
  });

  it('on a reconnect reloads every message list, channel list and member list loaded so far', async () => {
    show();
    chat.open();
    chat.fire('message:received', { senderId: 2, recipientId: me.id, message: { id: 5, sender_id: 2, content: 'hi' } });
    chat.fire('channel:message:received', {
      channelId: 9,
      serverId: 4,
      message: { id: 6, sender_id: 2, content: 'yo' },
    });
    channelsByServer.set({ 4: [] });
    serverMembersByServer.set({ 4: [] });
    groupMembersByGroup.set({ 7: [] });
    chat.disconnect();
    chat.open();
    try {
      expect(requests('messages:history').map(([, payload]) => payload)).toEqual([{ recipientId: 2, limit: 50 }]);
      expect(requests('channel:messages:history').map(([, payload]) => payload)).toEqual([{ channelId: 9, limit: 50 }]);
      expect(requests('channels:list').map(([, payload]) => payload)).toEqual([{ serverId: 4 }]);
      await flush();
      expect(requests('server:members').map(([, payload]) => payload)).toEqual([{ serverId: 4 }]);
      expect(requests('group:members').map(([, payload]) => payload)).toEqual([7]);
    } finally {
      messaging.reset();
      channelMessaging.reset();
    }
  });

  it('stops reloading once unmounted', () => {
    show();
    hide();
    chat.open();
    expect([requests('conversations:list').length, requests('server:list').length]).toEqual([0, 0]);
  });
});

describe('the user card and the own record', () => {
  it('shows a presence push for the own user on the card', () => {
    show();
    const card = document.querySelector('.user-card')!;
    expect(card.textContent).toContain('Online');
    chat.fire('presence:update', { userId: me.id, online: true, status: 'dnd', custom_status: 'In a meeting' });
    flushSync();
    expect(get(user)).toMatchObject({ status: 'dnd', custom_status: 'In a meeting' });
    expect(card.textContent).toContain('In a meeting');
    expect(card.querySelector('[role="img"]')?.getAttribute('aria-label')).toBe('dnd');
  });

  it('says over the custom status that the chat socket is down, and greys out presence meanwhile', () => {
    const state = sockets.connectionState as Writable<sockets.ConnectionState>;
    const status = sockets.connectionStatus as Writable<sockets.ConnectionStatus>;
    user.set({ ...me, status: 'online', custom_status: 'In a meeting' });
    show();
    const card = document.querySelector('.user-card')!;
    const layoutEl = document.querySelector('.layout')!;
    expect(card.querySelector('.line')?.textContent).toBe('In a meeting');
    expect(layoutEl.classList.contains('presence-unknown')).toBe(false);
    state.set('reconnecting');
    status.set('lost');
    flushSync();
    expect([...card.querySelectorAll('.line')].map((line) => line.textContent)).toEqual([
      'Connection lost. Reconnecting…',
    ]);
    expect(layoutEl.classList.contains('presence-unknown')).toBe(true);
    state.set('connected');
    status.set('connected');
    flushSync();
    expect(card.querySelector('.line')?.textContent).toBe('In a meeting');
    expect(layoutEl.classList.contains('presence-unknown')).toBe(false);
  });
});

describe('the user menu', () => {
  function openMenu(): HTMLElement {
    if (!layout) show();
    chat.open();
    (document.querySelector('.user-card button') as HTMLButtonElement).click();
    flushSync();
    return document.querySelector<HTMLElement>('[role="dialog"]')!;
  }

  function type(field: HTMLInputElement, text: string): void {
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  }

  it('closes on Escape and on the backdrop', () => {
    openMenu();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    openMenu();
    (document.querySelector('.backdrop') as HTMLElement).click();
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('sets the status, marks the chosen row, and toasts a refusal', async () => {
    const menu = openMenu();
    statusRow('Idle')!.click();
    expect(requests('user:updateStatus').map(([, payload]) => payload)).toEqual([{ status: 'idle' }]);
    answer('user:updateStatus', {});
    await flush();
    expect(get(user)?.status).toBe('idle');
    expect(menu.querySelector('[aria-pressed="true"]')?.textContent).toContain('Idle');

    statusRow('Do Not Disturb')!.click();
    answer('user:updateStatus', { error: 'Not now' });
    await flush();
    expect(get(user)?.status).toBe('idle');
    expect(get(toasts).map((t) => [t.kind, t.message])).toEqual([['danger', 'Not now']]);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  it('offers Save only while the custom status differs, and saves the trimmed text on Enter', async () => {
    user.update((u) => (u ? { ...u, custom_status: 'Coding' } : u));
    openMenu();
    const field = document.querySelector<HTMLInputElement>('#user-menu-custom')!;
    expect(field.value).toBe('Coding');
    expect(byText('Save')).toBeUndefined();
    type(field, 'Reading');
    expect(byText('Save')).toBeDefined();
    type(field, 'Coding');
    expect(byText('Save')).toBeUndefined();

    type(field, '  Reading  ');
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(requests('user:updateStatus').map(([, payload]) => payload)).toEqual([{ custom_status: 'Reading' }]);
    answer('user:updateStatus', { error: 'Too long' });
    await flush();
    expect(get(toasts).map((t) => t.message)).toEqual(['Too long']);
    expect(byText('Save')).toBeDefined();

    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    answer('user:updateStatus', {});
    await flush();
    expect(get(user)?.custom_status).toBe('Reading');
    expect(byText('Save')).toBeUndefined();
  });

  it('opens the own profile from the picture, and signs out, closing the menu', () => {
    const logout = vi.spyOn(appController, 'logout').mockResolvedValue();
    openMenu();
    document.querySelector<HTMLButtonElement>('.avatar-btn')!.click();
    flushSync();
    expect(get(profileTargetUserId)).toBe(me.id);
    closeModal('profile');
    openMenu();
    byText('Log out')!.click();
    flushSync();
    expect(logout).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe('the home sidebar', () => {
  it('searches with an icon in the field and a clear button while it holds text', () => {
    show();
    const field = document.querySelector<HTMLInputElement>('.home-head input')!;
    expect(document.querySelector('.home-head .search-icon svg')).not.toBeNull();
    expect(document.querySelector('.home-head .clear')).toBeNull();
    field.value = 'zz';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    document.querySelector<HTMLButtonElement>('.home-head .clear')!.click();
    flushSync();
    expect(field.value).toBe('');
    expect(document.querySelector('.home-head .clear')).toBeNull();
  });
});

describe('the content area', () => {
  it('shows the friends view while no chat is open', () => {
    show();
    expect(document.querySelector('section.friends')?.getAttribute('aria-label')).toBe('Friends');
  });

  it('says what a voice channel it is not connected to is, offers the way in, and keeps the member list', () => {
    const join = vi.spyOn(voiceChannel, 'joinVoiceChannel').mockResolvedValue(true);
    servers.set([server(7)]);
    channelsByServer.set({ 7: [channel(70, 'voice', { name: 'lounge' })] });
    activeServerId.set(7);
    activeChannelId.set(70);
    show();
    expect(document.querySelector('section.friends')).toBeNull();
    const pane = document.querySelector('.voice-pane')!;
    expect([pane.getAttribute('aria-label'), pane.querySelector('p')?.textContent]).toEqual(['lounge', 'Voice']);
    expect(document.querySelector('aside.member-panel')).not.toBeNull();
    pane.querySelector<HTMLButtonElement>('button')!.click();
    expect(join).toHaveBeenCalledWith(70, 7, 'lounge');
  });
});

describe('the views one area shows inside another, handed down here', () => {
  const ada = { ...me, id: 2, username: 'ada', display_name: 'Ada', online: true, nickname: null };

  it("shows the users area's profile panel beside a friend's chat, which folds it away", async () => {
    friends.set([ada]);
    dmProfileRailOpen.set(true);
    activeChat.set({ kind: 'dm', userId: 2 });
    show();
    chat.open();
    await flush();
    expect(document.querySelector('aside.rail .name')?.textContent).toBe('Ada');
    expect(document.querySelector('aside.rail .actions')?.textContent).not.toContain('Message');
    expect(requests('user:profile').map(([, payload]) => payload)).toContainEqual({ userId: 2 });
    document.querySelector<HTMLButtonElement>('aside.rail button[aria-label="Hide profile"]')!.click();
    await flush();
    expect(document.querySelector('aside.rail')).toBeNull();
  });

  it("shows the servers area's card for an invite in a message row", async () => {
    friends.set([ada]);
    dmProfileRailOpen.set(false);
    activeChat.set({ kind: 'dm', userId: 2 });
    show();
    chat.open();
    await flush();
    answer('messages:history', { messages: [raw(5, 2, 'join http://127.0.0.1:8470/invite/AbC123')], hasMore: false });
    await flush();
    expect(requests('invite:preview').map(([, payload]) => payload)).toEqual([{ code: 'AbC123' }]);
    expect(document.querySelector('article.msg .invite-card')).not.toBeNull();
  });

  it("lists the server's webhooks with the bots area's manager in the server's settings", async () => {
    servers.set([server(7, { owner_id: 9, permission_bits: '1024', name: 'Guild' })]);
    activeServerId.set(7);
    show();
    chat.open();
    openModal({ kind: 'serverSettings' });
    await flush();
    [...document.querySelectorAll<HTMLButtonElement>('.tab')]
      .find((b) => b.textContent?.trim() === 'Webhooks')!
      .click();
    await flush();
    expect(requests('webhooks:list').map(([, payload]) => payload)).toEqual([{ serverId: 7 }]);
    answer('webhooks:list', { webhooks: [{ id: 4, name: 'Deploys', channel_id: 11, avatar_url: null, server_id: 7 }] });
    await flush();
    expect(document.body.textContent).toContain('Deploys');
  });
});
