import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetAccountStores, serverMembersByServer, toasts } from '$core/stores';
import { createMembersService } from './members.service';
import { fakeChat, flush } from './testing/fake-chat';

let chat: ReturnType<typeof fakeChat>['chat'];
let members: ReturnType<typeof createMembersService>;
const toastTexts = () => get(toasts).map((t) => [t.kind, t.message]);

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  const fake = fakeChat();
  chat = fake.chat;
  members = createMembersService(fake.link);
});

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
    const [ada] = await load;
    expect([ada.id, ada.role, ada.online, ada.status, ada.activity?.name]).toEqual([2, 'admin', false, 'offline', 'Chess']);
    expect(get(serverMembersByServer)[1]).toEqual([ada]);
  });
});

describe('removing members', () => {
  it.each([
    ['kick', () => members.kickMember(1, 5), 'server:kick', { serverId: 1, targetUserId: 5 }, 'Member kicked from server.'],
    ['ban', () => members.banMember(1, 5), 'server:ban', { serverId: 1, targetUserId: 5, reason: '' }, 'Member banned.'],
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
