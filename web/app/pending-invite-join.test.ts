// The invite of the page address, joined by the root view once the user is signed in.
import { flushSync, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { boot } from './boot';
import type { User } from '$core/records';
import { activeChannelId, activeServerId, resetAccountStores, toasts, user, view } from '$core/stores';
import { channel, server } from '$core/testing/records';
import { flush } from '$core/testing/ack-socket';
import { pageChat } from '$core/testing/page-sockets';

// The page's chat socket is the chat tests' fake, which plays the service.
vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
const socket = chat.socket;

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
  history.replaceState(null, '', '/');
  resetAccountStores();
  toasts.clear();
  view.set('loading');
});

describe('the pending invite of the page address', () => {
  it('is joined once after sign-in, then its server is selected', async () => {
    socket.disconnect();
    document.body.innerHTML = '<div id="app"></div>';
    history.replaceState(null, '', '/?invite=https%3A%2F%2Fchat.kavro.test%2Finvite%2FAbC123');
    const app = boot(document);
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
    expect(get(view)).toBe('login');
    expect(chat.sent('server:join')).toEqual([]);

    user.set({ id: 1, username: 'alice', display_name: 'Alice' } as User);
    view.set('main');
    flushSync();
    // The join waits for the chat socket's connection.
    expect(chat.sent('server:join')).toEqual([]);
    socket.open();
    expect(chat.sent('server:join')).toEqual(['AbC123']);
    chat.reply('server:join', { server: server(7) });
    await flush();
    chat.reply('server:list', { servers: [server(7)] });
    await flush();
    chat.reply('channels:list', { channels: [channel(70)] });
    await flush();
    expect([get(activeServerId), get(activeChannelId)]).toEqual([7, 70]);
    expect(get(toasts).map((t) => t.message)).toEqual(['Settings saved.']);

    view.set('login');
    flushSync();
    view.set('main');
    flushSync();
    await flush();
    expect(chat.sent('server:join')).toEqual(['AbC123']);
    expect(localStorage.getItem('kavro.pendingInvite')).toBeNull();
    unmount(app);
  });

  it('is dropped after one attempt when it no longer works, with the service text shown', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    localStorage.setItem('kavro.pendingInvite', 'Gone42');
    const app = boot(document);
    user.set({ id: 1, username: 'alice', display_name: 'Alice' } as User);
    view.set('main');
    flushSync();
    chat.reply('server:join', { error: 'Invite expired' });
    await flush();
    expect(get(toasts).map((t) => `${t.kind}: ${t.message}`)).toEqual(['danger: Invite expired']);
    expect(get(activeServerId)).toBeNull();
    expect(localStorage.getItem('kavro.pendingInvite')).toBeNull();
    unmount(app);
  });
});
