import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { toasts } from '$core/stores';
import { ackSocket, type AckSocket } from '$core/testing/ack-socket';
import {
  createInviteService,
  inviteExpiryChoice,
  inviteUsesChoice,
  previewHitMs,
  previewMissMs,
  type InviteService,
} from './invite.service';

let chat: AckSocket;
let now: number;
let invites: InviteService;

beforeEach(() => {
  chat = ackSocket();
  now = 1_000_000;
  invites = createInviteService({ link: chat.link, now: () => now });
});

afterEach(() => toasts.clear());

const preview = {
  serverId: 3,
  serverName: 'Makers',
  serverIconUrl: '',
  memberCount: 12,
  onlineCount: 4,
  isMember: false,
};

async function ask(code: string, ack?: unknown): Promise<unknown> {
  const pending = invites.getInvitePreview(code);
  if (ack !== undefined) chat.reply('invite:preview', ack);
  return pending;
}

describe('invite previews', () => {
  it('a hit is reused for 300 s without a request, then asked again', async () => {
    expect(await ask(' AbC123 ', { preview })).toEqual(preview);
    expect(chat.sent('invite:preview')).toEqual([{ code: 'AbC123' }]);
    now += previewHitMs - 1;
    expect(await ask('AbC123')).toEqual(preview);
    expect(chat.sent('invite:preview')).toHaveLength(1);
    now += 1;
    expect(await ask('AbC123', { preview: { ...preview, memberCount: 13 } })).toMatchObject({ memberCount: 13 });
    expect(chat.sent('invite:preview')).toHaveLength(2);
  });

  it('a refusal or an empty answer is a miss, remembered for 30 s', async () => {
    expect(await ask('Gone1', { error: 'Unknown invite' })).toBeNull();
    now += previewMissMs - 1;
    expect(await ask('Gone1')).toBeNull();
    now += 1;
    expect(await ask('Gone1', { preview: null })).toBeNull();
    expect(chat.sent('invite:preview')).toHaveLength(2);
    expect(get(toasts)).toEqual([]);
  });

  it("sign-out forgets the cache: membership was the old account's", async () => {
    await ask('AbC123', { preview: { ...preview, isMember: true } });
    invites.reset();
    expect(await ask('AbC123', { preview })).toMatchObject({ isMember: false });
    expect(chat.sent('invite:preview')).toHaveLength(2);
  });

  it('a blank code asks nothing', async () => {
    expect(await invites.getInvitePreview('   ')).toBeNull();
    expect(chat.socket.emitted).toEqual([]);
  });
});

describe('invites of a server', () => {
  it('the latest invite, or null when there is none or the request fails', async () => {
    const latest = invites.getLatestInvite(3);
    chat.reply('invite:latest', { invite: { code: 'AbC123', expiresAt: null, uses: 2 } });
    expect(await latest).toEqual({ code: 'AbC123', expiresAt: null });
    const none = invites.getLatestInvite(3);
    chat.reply('invite:latest', { invite: null });
    expect(await none).toBeNull();
    const failed = invites.getLatestInvite(3);
    chat.reply('invite:latest', { error: 'No access' });
    expect(await failed).toBeNull();
    expect(get(toasts)).toEqual([]);
  });

  it('a new invite sends the chosen expiry as fractional days and the use limit', async () => {
    const created = invites.createInvite(3, inviteExpiryChoice('30m').value, inviteUsesChoice('25').value);
    expect(chat.sent('invite:create')).toEqual([{ serverId: 3, expiresInDays: 0.020833333333333332, maxUses: 25 }]);
    chat.reply('invite:create', { code: 'Xy9Q', expiresAt: '2030-01-01T00:00:00Z' });
    expect(await created).toEqual({ code: 'Xy9Q', expiresAt: '2030-01-01T00:00:00Z' });
    const refused = invites.createInvite(3);
    chat.reply('invite:create', { error: 'Missing permission' });
    expect(await refused).toBeNull();
    expect(get(toasts).map((t) => `${t.kind}: ${t.message}`)).toEqual(['danger: Missing permission']);
  });

  it.each([
    ['1h', 'inf', 0.041666666666666664, 0],
    ['never', '1', 0, 1],
    ['bogus', 'bogus', 7, 0],
  ])('choices %j and %j send %j days and %j uses', (expiry, uses, days, maxUses) => {
    expect([inviteExpiryChoice(expiry).value, inviteUsesChoice(uses).value]).toEqual([days, maxUses]);
  });
});

describe('custom invite codes', () => {
  it('a check sends the server id only when given; a refusal reads as taken with its reason', async () => {
    const free = invites.checkInviteCode('kavro', 3);
    chat.reply('invite:check', { available: true, reason: null, code: 'kavro' });
    expect(await free).toEqual({ available: true, reason: null, code: 'kavro' });
    const refused = invites.checkInviteCode('taken');
    chat.reply('invite:check', { error: 'This code is taken' });
    expect(await refused).toEqual({ available: false, reason: 'This code is taken', code: null });
    expect(chat.sent('invite:check')).toEqual([{ code: 'kavro', serverId: 3 }, { code: 'taken' }]);
  });

  it('setting gives the stored code or the failure text, without a toast; clearing is true on success', async () => {
    const set = invites.setVanityCode(3, 'kavro');
    chat.reply('invite:vanity:set', { success: true, code: 'kavro' });
    expect(await set).toEqual({ success: true, code: 'kavro' });
    const refused = invites.setVanityCode(3, 'kavro');
    chat.reply('invite:vanity:set', { error: 'Owner only' });
    expect(await refused).toEqual({ success: false, error: 'Owner only' });
    const unanswered = invites.setVanityCode(3, 'kavro');
    chat.reply('invite:vanity:set', {});
    expect(await unanswered).toEqual({ success: false, error: 'Something went wrong.' });
    expect(get(toasts)).toEqual([]);
    const cleared = invites.clearVanityCode(3);
    chat.reply('invite:vanity:clear', { success: true });
    expect(await cleared).toBe(true);
    const failed = invites.clearVanityCode(3);
    chat.reply('invite:vanity:clear', { error: 'Owner only' });
    expect(await failed).toBe(false);
    expect(get(toasts).map((t) => t.message)).toEqual(['Owner only']);
  });
});
