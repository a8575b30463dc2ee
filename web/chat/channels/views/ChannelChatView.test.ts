// The channel view through the dispatching chat view, against the real channel service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { ChannelMessage } from '$core/records';
import {
  activeChannelId,
  activeServerId,
  channelMessages,
  channelsByServer,
  resetAccountStores,
  servers,
  user,
} from '$core/stores';
import { seedUnread } from '$core/testing/unread';
import { channelUnread } from '$core/unread';
import ChatView from '../../views/ChatView.svelte';
import { channelMessaging } from '../channel-messaging.service';
import { channel, me, raw, server, stored } from '$core/testing/records';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

let view: ReturnType<typeof mount> | null = null;

const settle = async (): Promise<void> => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

beforeEach(() => {
  resetAccountStores();
  channelMessaging.reset();
  chat.socket.emitted.length = 0;
  user.set(me);
  servers.set([server(4)]);
  channelsByServer.set({ 4: [channel(9, 'text', { name: 'general' })] });
  activeServerId.set(4);
  activeChannelId.set(9);
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

it('loads a channel whose list pushes began, offers a retry when that fails, and clears its count', async () => {
  const pushed: ChannelMessage = {
    ...stored(30, 2, 'pushed'),
    channel_id: 9,
    sender_username: 'bo',
    sender_display_name: null,
    sender_avatar_url: null,
    bot_id: null,
    webhook_id: null,
    embeds: [],
  };
  channelMessages.set({ 9: [pushed] });
  seedUnread({ channel: 9 }, 1);
  view = mount(ChatView, { target: document.body });
  flushSync();
  await settle();
  expect(document.querySelector('h1')?.textContent).toBe('general');
  expect(get(channelUnread)).toEqual({});
  expect(chat.sent('channel:messages:history')).toEqual([{ channelId: 9, limit: 50 }]);

  chat.reply('channel:messages:history', { error: 'Try later.' });
  await settle();
  expect(document.querySelector('[role="alert"]')?.textContent).toContain('Try later.');
  document.querySelector<HTMLButtonElement>('[role="alert"] button')!.click();
  await settle();
  expect(chat.sent('channel:messages:history')).toHaveLength(2);
  chat.reply('channel:messages:history', { messages: [raw(29, 2), raw(30, 2, 'pushed')], hasMore: false });
  await settle();
  const ids = [...document.querySelectorAll<HTMLElement>('article.msg')].map((a) => a.dataset.messageId);
  expect(ids).toEqual(['29', '30']);
  expect(document.querySelector('textarea')?.placeholder).toBe('Message #general');
});
