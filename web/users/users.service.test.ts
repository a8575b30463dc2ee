import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ackSocket, failingLink, flush as settle, type AckSocket } from '$core/testing/ack-socket';
import { me } from '$core/testing/records';
import { groupMembersByGroup, resetAccountStores, serverMembersByServer, toasts, user } from '$core/stores';
import { memberFromPush } from '../servers/server-events';
import { createUsers, cutCustomStatus, type Users } from './users.service';

const flush = async (): Promise<void> => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};
const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));

let chat: AckSocket;
let users: Users;
let uploads: File[];
let uploadRefusal: Error | null;

async function uploadMedia(file: File): Promise<{ mediaId: number }> {
  uploads.push(file);
  if (uploadRefusal) throw uploadRefusal;
  return { mediaId: 41 };
}

beforeEach(() => {
  chat = ackSocket();
  uploads = [];
  uploadRefusal = null;
  users = createUsers({ link: chat.link, uploadMedia });
  user.set({ ...me, status: 'online', custom_status: 'old' });
});

afterEach(() => {
  resetAccountStores();
  toasts.clear();
});

describe('status and custom status', () => {
  it.each([
    {
      name: 'status',
      run: (u: Users) => u.setStatus('invisible'),
      payload: { status: 'invisible' },
      changed: { status: 'invisible' },
    },
    {
      name: 'custom status',
      run: (u: Users) => u.setCustomStatus('Coding'),
      payload: { custom_status: 'Coding' },
      changed: { custom_status: 'Coding' },
    },
  ])('$name: sent as "user:updateStatus", stored only once acknowledged', async ({ run, payload, changed }) => {
    const done = run(users);
    expect(chat.sent('user:updateStatus')).toEqual([payload]);
    expect(get(user)).toMatchObject({ status: 'online', custom_status: 'old' });
    chat.reply('user:updateStatus', { success: true });
    await done;
    expect(get(user)).toMatchObject(changed);
    expect(toastList()).toEqual([]);
  });

  it.each([
    { name: 'status', run: (u: Users) => u.setStatus('dnd'), fallback: "Couldn't update status." },
    { name: 'custom status', run: (u: Users) => u.setCustomStatus('x'), fallback: "Couldn't update custom status." },
  ])('$name: a refusal shows the service text, a bare failure the fallback', async ({ run, fallback }) => {
    const refused = run(users);
    chat.reply('user:updateStatus', { error: 'Slow down' });
    await refused;
    await run(createUsers({ link: failingLink(new Error('')), uploadMedia }));
    expect(toastList()).toEqual([
      { kind: 'danger', message: 'Slow down' },
      { kind: 'danger', message: fallback },
    ]);
    expect(get(user)).toMatchObject({ status: 'online', custom_status: 'old' });
  });

  it('sends and stores a long custom status as its first 60 code units', async () => {
    const done = users.setCustomStatus('a'.repeat(70));
    chat.reply('user:updateStatus', {});
    await done;
    expect(chat.sent('user:updateStatus')).toEqual([{ custom_status: 'a'.repeat(60) }]);
    expect(get(user)?.custom_status).toBe('a'.repeat(60));
  });

  it('leaves the next account alone when the answer comes after a sign-out', async () => {
    const done = users.setStatus('dnd');
    user.set({ ...me, id: 99, status: 'idle' });
    chat.reply('user:updateStatus', {});
    await done;
    await flush();
    expect(get(user)).toMatchObject({ id: 99, status: 'idle' });
  });
});

describe('cutCustomStatus', () => {
  const emoji = '\u{1F600}';
  it.each([
    { text: null, cut: '' },
    { text: 'short', cut: 'short' },
    { text: 'b'.repeat(60), cut: 'b'.repeat(60) },
    // The emoji's two halves would sit at 60 and 61: it goes whole.
    { text: 'c'.repeat(59) + emoji, cut: 'c'.repeat(59) },
    { text: 'd'.repeat(58) + emoji + 'e', cut: 'd'.repeat(58) + emoji },
  ])('$text → $cut', ({ text, cut }) => {
    expect(cutCustomStatus(text)).toBe(cut);
  });
});

describe('profile', () => {
  it('sends the fields and merges them into the own record once acknowledged', async () => {
    const done = users.updateProfile({ display_name: 'Ada L', about: '' });
    expect(chat.sent('user:updateProfile')).toEqual([{ display_name: 'Ada L', about: '' }]);
    expect(get(user)?.display_name).toBe(me.display_name);
    chat.reply('user:updateProfile', {});
    expect(await done).toBe(true);
    expect(get(user)).toMatchObject({ display_name: 'Ada L', about: '' });
  });

  it('reports a refusal with the service text and keeps the record', async () => {
    const done = users.updateProfile({ display_name: 'x' });
    chat.reply('user:updateProfile', { error: 'Display name must be 3 to 20 characters.' });
    expect(await done).toBe(false);
    expect(get(user)?.display_name).toBe(me.display_name);
    expect(toastList()).toEqual([{ kind: 'danger', message: 'Display name must be 3 to 20 characters.' }]);
  });
});

describe('settings', () => {
  it('reads the settings object, and a failure silently as null', async () => {
    const read = users.getUserSettings();
    chat.reply('user:settings:get', { settings: { allow_dm_without_friend: false, other: 1 } });
    expect(await read).toEqual({ allow_dm_without_friend: false });

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failed = users.getUserSettings();
    chat.reply('user:settings:get', { error: 'down' });
    expect(await failed).toBeNull();
    expect(warn).toHaveBeenCalledWith('[users] settings:get failed:', 'down');
    warn.mockRestore();
    expect(toastList()).toEqual([]);
  });

  it('updates a setting and says whether the service stored it', async () => {
    const stored = users.updateUserSettings({ allow_dm_without_friend: true });
    expect(chat.sent('user:settings:update')).toEqual([{ allow_dm_without_friend: true }]);
    chat.reply('user:settings:update', { settings: { allow_dm_without_friend: true } });
    expect(await stored).toBe(true);
    const refused = createUsers({ link: failingLink(new Error('')), uploadMedia });
    expect(await refused.updateUserSettings({ allow_dm_without_friend: false })).toBe(false);
    expect(toastList()).toEqual([{ kind: 'danger', message: "Couldn't update setting." }]);
  });
});

describe('avatar and banner', () => {
  const file = new File(['x'], 'me.png', { type: 'image/png' });
  it.each([
    { name: 'avatar', run: (u: Users) => u.updateAvatar(file), event: 'user:updateAvatar', field: 'avatar_url' },
    { name: 'banner', run: (u: Users) => u.updateBanner(file), event: 'user:updateBanner', field: 'banner_url' },
  ])('$name: uploads, sends the media id alone, stores the answered address', async ({ run, event, field }) => {
    const done = run(users);
    await settle();
    expect(uploads).toEqual([file]);
    expect(chat.sent(event)).toEqual([41]);
    chat.reply(event, { [field]: '/api/media/41' });
    expect(await done).toBe(true);
    expect(get(user)).toMatchObject({ [field]: '/api/media/41' });
  });

  // The service tells only this user's other clients; here the lists follow the own record.
  it('a new avatar and name show at once wherever this user is listed: server and group members', async () => {
    const other = memberFromPush({ username: 'bo', avatar_url: '/api/media/2' }, 99);
    serverMembersByServer.set({ 3: [memberFromPush({ username: 'me', avatar_url: null }, me.id), other] });
    groupMembersByGroup.set({ 8: [{ id: me.id, username: 'me', display_name: null, avatar_url: null }] });
    const done = users.updateAvatar(file);
    await settle();
    chat.reply('user:updateAvatar', { avatar_url: '/api/media/41' });
    await done;
    const named = users.updateProfile({ display_name: 'Ada L' });
    chat.reply('user:updateProfile', {});
    await named;
    expect(get(serverMembersByServer)[3].map((m) => [m.avatar_url, m.display_name])).toEqual([
      ['/api/media/41', 'Ada L'],
      ['/api/media/2', null],
    ]);
    expect(get(groupMembersByGroup)[8][0]).toMatchObject({ avatar_url: '/api/media/41', display_name: 'Ada L' });
  });

  it.each([
    {
      name: 'avatar',
      run: (u: Users) => u.updateAvatar(file),
      event: 'user:updateAvatar',
      fallback: "Couldn't upload avatar.",
    },
    {
      name: 'banner',
      run: (u: Users) => u.updateBanner(file),
      event: 'user:updateBanner',
      fallback: "Couldn't upload banner.",
    },
  ])(
    '$name: an upload refusal shows its own text and sends nothing; a failed change the fallback',
    async ({ run, event, fallback }) => {
      uploadRefusal = new Error('File is too large.');
      expect(await run(users)).toBe(false);
      expect(chat.sent(event)).toEqual([]);
      uploadRefusal = null;
      expect(await run(createUsers({ link: failingLink(new Error('')), uploadMedia }))).toBe(false);
      expect(toastList()).toEqual([
        { kind: 'danger', message: 'File is too large.' },
        { kind: 'danger', message: fallback },
      ]);
      expect(get(user)).toMatchObject({ avatar_url: me.avatar_url, banner_url: me.banner_url });
    },
  );
});
