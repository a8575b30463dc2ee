import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ackSocket, failingLink, type AckSocket } from '$core/testing/ack-socket';
import { me } from '$core/testing/records';
import { resetAccountStores, toasts, user } from '$core/stores';
import { createUsers, cutCustomStatus, type Users } from './users.service';

const flush = async (): Promise<void> => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};
const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));

let chat: AckSocket;
let users: Users;

beforeEach(() => {
  chat = ackSocket();
  users = createUsers({ link: chat.link });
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
    await run(createUsers({ link: failingLink(new Error('')) }));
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
