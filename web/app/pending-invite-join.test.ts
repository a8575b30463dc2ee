// The invite of the page address: once the user is signed in, the main view asks whether to join.
import { flushSync, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { boot } from './boot';
import { mainViewLoaded, mainViewShown } from './main-view-shown';
import type { User } from '$core/records';
import { activeChannelId, activeServerId, resetAccountStores, toasts, user, view } from '$core/stores';
import { channel, server } from '$core/testing/records';
import { flush } from '$core/testing/ack-socket';
import { pageChat } from '$core/testing/page-sockets';

// The page's chat socket is the chat tests' fake, which plays the service.
vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
await mainViewLoaded();
const socket = chat.socket;

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
  history.replaceState(null, '', '/');
  resetAccountStores();
  toasts.clear();
  view.set('loading');
  socket.emitted.length = 0;
});

describe('the pending invite of the page address', () => {
  const button = (text: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text);
  const preview = (serverId: number, serverName: string) => ({
    preview: { serverId, serverName, serverIconUrl: '', memberCount: 4, onlineCount: 1, isMember: false },
  });

  it('is asked about once after sign-in, and joined and selected when the user says so', async () => {
    socket.disconnect();
    document.body.innerHTML = '<div id="app"></div>';
    history.replaceState(null, '', '/?invite=https%3A%2F%2Fchat.kavro.test%2Finvite%2FAbC123');
    const app = boot(document);
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
    expect(get(view)).toBe('login');
    expect(chat.sent('invite:preview')).toEqual([]);

    user.set({ id: 1, username: 'alice', display_name: 'Alice' } as User);
    view.set('main');
    flushSync();
    await mainViewShown();
    // The preview waits for the chat socket's connection.
    expect(chat.sent('invite:preview')).toEqual([]);
    socket.open();
    expect(chat.sent('invite:preview')).toEqual([{ code: 'AbC123' }]);
    chat.reply('invite:preview', preview(7, 'Gamers'));
    await flush();
    flushSync();
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Join Gamers?');
    expect(chat.sent('server:join')).toEqual([]);

    button('Join server')!.click();
    await flush();
    expect(chat.sent('server:join')).toEqual(['AbC123']);
    chat.reply('server:join', { server: server(7) });
    await flush();
    chat.reply('server:list', { servers: [server(7)] });
    await flush();
    chat.reply('channels:list', { channels: [channel(70)] });
    await flush();
    flushSync();
    expect([get(activeServerId), get(activeChannelId)]).toEqual([7, 70]);
    expect(get(toasts).map((t) => t.message)).toEqual(['Joined the server!']);
    expect(document.querySelector('[role="dialog"]')).toBeNull();

    view.set('login');
    flushSync();
    view.set('main');
    flushSync();
    await mainViewShown();
    await flush();
    expect(chat.sent('invite:preview')).toHaveLength(1);
    expect(localStorage.getItem('kavro.pendingInvite')).toBeNull();
    unmount(app);
  });

  it('is dropped after one look when it no longer works, and declining joins nothing', async () => {
    document.body.innerHTML = '<div id="app"></div>';
    localStorage.setItem('kavro.pendingInvite', 'Gone42');
    const app = boot(document);
    // The restore finds no session and shows the sign-in view first.
    await new Promise((resolve) => setTimeout(resolve, 0));
    user.set({ id: 1, username: 'alice', display_name: 'Alice' } as User);
    view.set('main');
    flushSync();
    await mainViewShown();
    chat.reply('invite:preview', { error: 'Invite expired' });
    await flush();
    flushSync();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Invite link is invalid or expired.');
    expect(localStorage.getItem('kavro.pendingInvite')).toBeNull();

    localStorage.setItem('kavro.pendingInvite', 'Maybe42');
    view.set('login');
    flushSync();
    view.set('main');
    flushSync();
    await mainViewShown();
    chat.reply('invite:preview', preview(8, 'Club'));
    await flush();
    flushSync();
    button('Cancel')!.click();
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(chat.sent('server:join')).toEqual([]);
    expect(get(activeServerId)).toBeNull();
    unmount(app);
  });
});
