// The invite card of a message against the real services; the test plays the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { me, server } from '$core/testing/records';
import { activeServerId, resetAccountStores, toasts, user } from '$core/stores';
import { byText, settle, texts } from '$kit/testing/view-testing';
import { pageChat } from '$core/testing/page-sockets';
import { inviteService } from '../invite.service';
import InviteEmbed from './InviteEmbed.svelte';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
let views: ReturnType<typeof mount>[] = [];
const preview = {
  serverId: 8,
  serverName: 'Chess Club',
  serverIconUrl: '',
  memberCount: 4,
  onlineCount: 2,
  isMember: false,
};

function show(code: string): void {
  views.push(mount(InviteEmbed, { target: document.body, props: { code } }));
  flushSync();
}

beforeEach(() => {
  resetAccountStores();
  inviteService.reset();
  toasts.clear();
  chat.socket.emitted.length = 0;
  user.set(me);
});

afterEach(() => {
  for (const view of views) unmount(view);
  views = [];
  document.body.innerHTML = '';
});

describe('the invite card', () => {
  it('shows the server, joins it with the card code and then offers to open it', async () => {
    show('Chess8');
    expect(document.querySelector('.invite-card.loading')).not.toBeNull();
    chat.reply('invite:preview', { preview });
    await settle();
    expect(texts('.invite-card .name')).toEqual(['Chess Club']);
    expect(texts('.counts')[0]).toContain('2 online');
    expect(document.querySelector('.invite-card .icon')?.textContent?.trim()).toBe('CH');
    byText<HTMLButtonElement>('.invite-card button', 'Join server').click();
    await settle();
    expect(byText<HTMLButtonElement>('.invite-card button', 'Joining…').disabled).toBe(true);
    expect(chat.sent('server:join')).toEqual(['Chess8']);
    chat.reply('server:join', { server: { id: 8 } });
    await settle();
    chat.reply('server:list', { servers: [server(8)] });
    await settle();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(get(activeServerId)).toBe(8);
    expect(texts('.counts')[0]).toContain('5 members');
    expect(texts('.invite-card button')).toEqual(['Open server']);
    // A join says so, not that settings were saved.
    expect(get(toasts).map((toast) => toast.message)).toEqual(['Joined the server!']);
  });

  it('a second card for the code shows the cached preview without asking again', async () => {
    show('Chess8');
    chat.reply('invite:preview', { preview: { ...preview, isMember: true } });
    await settle();
    show('Chess8');
    await settle();
    expect(chat.sent('invite:preview')).toHaveLength(1);
    expect(texts('.invite-card button')).toEqual(['Open server', 'Open server']);
  });

  it('an invalid code says so', async () => {
    show('gone1');
    chat.reply('invite:preview', { preview: null });
    await settle();
    expect(texts('.invite-card .dim')).toEqual(['Invite link is invalid or expired.']);
  });
});
