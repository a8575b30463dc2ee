import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetAccountStores, serverMembersByServer, toasts } from '$core/stores';
import { ackSocket, flush, type AckSocket } from '$core/testing/ack-socket';
import { createMembersService } from './members.service';
import { memberFromPush } from './server-events';

let chat: AckSocket;
let members: ReturnType<typeof createMembersService>;
const toastTexts = () => get(toasts).map((t) => [t.kind, t.message]);

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat = ackSocket();
  members = createMembersService({ link: chat.link });
});

afterEach(() => vi.restoreAllMocks());

describe('loading members', () => {
  it('stores the listed members with their activity, skipping rows without an id', async () => {
    const load = members.loadServerMembers(1);
    chat.reply('server:members', {
      members: [
        {
          id: '2',
          username: 'ada',
          role: 'admin',
          online: false,
          status: 'offline',
          activity: { name: 'Chess', activity_type: 'playing' },
        },
        { username: 'no id' },
      ],
    });
    const [ada] = (await load) ?? [];
    expect([ada.id, ada.role, ada.online, ada.status, ada.activity?.name]).toEqual([
      2,
      'admin',
      false,
      'offline',
      'Chess',
    ]);
    expect(get(serverMembersByServer)[1]).toEqual([ada]);
  });

  it('reloads every loaded list after a reconnection, quietly keeping one whose reload fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const kept = [{ ...memberFromPush({ username: 'old' }, 5), activity: null }];
    serverMembersByServer.set({ 1: [], 2: kept });
    const reload = members.reloadLoadedMembers();
    expect(chat.sent('server:members')).toEqual([{ serverId: 1 }, { serverId: 2 }]);
    chat.reply('server:members', { members: [{ id: 3, username: 'joined meanwhile' }] });
    chat.reply('server:members', { error: 'Not a member' });
    await reload;
    expect(get(serverMembersByServer)[1].map((m) => m.username)).toEqual(['joined meanwhile']);
    expect(get(serverMembersByServer)[2]).toBe(kept);
    expect(toastTexts()).toEqual([]);
  });
});

describe('removing members', () => {
  it.each([
    [
      'kick',
      () => members.kickMember(1, 5),
      'server:kick',
      { serverId: 1, targetUserId: 5 },
      'Member kicked from server.',
    ],
    [
      'ban',
      () => members.banMember(1, 5),
      'server:ban',
      { serverId: 1, targetUserId: 5, reason: '' },
      'Member banned.',
    ],
  ] as const)('%s sends the target and confirms', async (_, act, event, payload, done) => {
    const result = act();
    await flush();
    expect(chat.sent(event)).toEqual([payload]);
    chat.reply(event, {});
    expect(await result).toBe(true);
    expect(toastTexts()).toEqual([['success', done]]);
  });

  it('a refusal shows the service text and reports false', async () => {
    const kick = members.kickMember(1, 2);
    chat.reply('server:kick', { error: 'The owner cannot be kicked' });
    expect(await kick).toBe(false);
    expect(toastTexts()).toEqual([['danger', 'The owner cannot be kicked']]);
  });
});
