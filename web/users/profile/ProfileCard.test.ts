// The card against the real profile watch, with the page's chat socket played by the test.
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FriendRow } from '$core/records';
import { friends, resetAccountStores, serverMembersByServer, user } from '$core/stores';
import { me } from '$core/testing/records';
import { pageChat } from '$core/testing/page-sockets';
import { reportContext } from '../../reports/reports';
import ProfileCard from './ProfileCard.svelte';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
let view: ReturnType<typeof mount> | null = null;

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await tick();
};
const text = (selector: string) => document.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();
const buttons = () => [...document.querySelectorAll('.actions button')].map((b) => b.textContent?.trim());

function show(userId: number, variant: 'modal' | 'rail' = 'modal'): void {
  view = mount(ProfileCard, { target: document.body, props: { userId, variant } });
  flushSync();
}

beforeEach(() => {
  resetAccountStores();
  chat.socket.emitted.length = 0;
  user.set({ ...me, status: 'invisible' });
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

describe('ProfileCard', () => {
  it('shows the own card without actions, mutual servers or reporting, and invisible as offline', async () => {
    show(me.id);
    await settle();
    expect(text('.name')).toBe(me.display_name);
    expect(document.querySelector('.actions')).toBeNull();
    expect(chat.sent('user:mutual-servers')).toEqual([]);
    expect(document.querySelector('.dot [role="img"]')?.className).toContain('dot--offline');
  });

  it('waits for a stranger, ignores an answer about someone else, then offers to add and report them', async () => {
    vi.useFakeTimers();
    show(7);
    expect(text('.card')).toBe('Loading…');
    chat.reply('user:profile', { profile: { id: 8, username: 'other' } });
    await settle();
    expect(text('.card')).toBe('Loading…');
    // Asked again each round; the next answer is the stranger's.
    await vi.advanceTimersByTimeAsync(5_000);
    vi.useRealTimers();
    expect(chat.sent('user:profile')).toEqual([{ userId: 7 }, { userId: 7 }]);
    chat.reply('user:profile', {
      profile: {
        id: 7,
        username: 'zed',
        display_name: 'Zed',
        role: 'owner',
        badges: ['verified', 'nope'],
        about: 'hi\nthere',
      },
    });
    await settle();
    expect(text('.name')).toBe('Zed');
    expect(text('.handle')).toBe('@zed');
    expect(
      [...document.querySelectorAll('.badges [role="listitem"]')].map((b) => b.getAttribute('aria-label')),
    ).toEqual(['Kavro Staff — Official Kavro team member', 'Verified — Identity has been verified']);
    expect(buttons()).toEqual(['Message', 'Add friend', 'Report user']);
    document.querySelectorAll<HTMLButtonElement>('.actions button')[2].click();
    expect(get(reportContext)).toEqual({ targetType: 'profile', targetId: 7, subjectLabel: 'Zed' });
  });

  it('names a friend by the nickname, lists the shared servers, and offers no message in the rail', async () => {
    const friend: FriendRow = {
      ...me,
      id: 2,
      username: 'ada',
      display_name: 'Ada',
      online: true,
      nickname: 'Countess',
    };
    friends.set([friend]);
    show(2, 'rail');
    chat.reply('user:mutual-servers', { servers: [{ id: 3, name: 'lab', icon_url: null }] });
    await settle();
    expect(text('.name')).toBe('Countess');
    expect(text('.handle')).toBe('@ada · Ada');
    expect(text('.mutual li')).toBe('L lab');
    expect(buttons()).toEqual(['Remove friend', 'Report user']);
  });

  it('keeps the activity of a member list when the service says the member went offline', async () => {
    const game = { activity_type: 'playing' as const, name: 'Chess', details: 'move 12' };
    serverMembersByServer.set({
      4: [
        {
          id: 5,
          username: 'sam',
          display_name: 'Sam',
          avatar_url: null,
          custom_status: null,
          status: 'online',
          online: true,
          activity: game,
          activities: [game],
          badges: [],
          role: 'member',
          roles: [],
        },
      ],
    });
    show(5);
    await settle();
    chat.socket.fire('presence:update', { userId: 5, online: false });
    await settle();
    expect(text('.activity strong')).toBe('Chess');
  });
});
