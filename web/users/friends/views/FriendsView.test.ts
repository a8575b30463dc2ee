// The friends view and the nickname editor against the real friends service; the test plays the
// chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FriendRequestRow, FriendRow } from '$core/records';
import { nicknameEditorTargetId, openNicknameEditor } from '$core/modals';
import { friendRequests, friends, resetAccountStores, toasts, user } from '$core/stores';
import { setStreamerMode, setStreamerModeOption } from '$core/shell/streamer-prefs';
import { me } from '$core/testing/records';
import FriendsView from './FriendsView.svelte';
import NicknameEditor from './NicknameEditor.svelte';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const person = (id: number, name: string) => ({ ...me, id, username: name.toLowerCase(), display_name: name });
const request = (id: number, name: string, type: 'incoming' | 'outgoing'): FriendRequestRow => ({
  ...person(id, name),
  type,
});
const friend = (id: number, name: string, extra: Partial<FriendRow> = {}): FriendRow => ({
  ...person(id, name),
  online: true,
  nickname: null,
  ...extra,
});

let views: ReturnType<typeof mount>[] = [];

const settle = async (): Promise<void> => {
  for (let i = 0; i < 6; i += 1) await Promise.resolve();
  flushSync();
};
const show = (component: typeof FriendsView | typeof NicknameEditor): void => {
  views.push(mount(component, { target: document.body }));
  flushSync();
};
const button = (label: string, index = 0): HTMLButtonElement =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].filter(
    (b) => b.getAttribute('aria-label') === label || b.textContent?.trim().startsWith(label),
  )[index];
const click = (el: HTMLElement): void => {
  el.click();
  flushSync();
};
const type = (input: HTMLInputElement, text: string): void => {
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};
const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat.socket.emitted.length = 0;
  user.set(me);
});

afterEach(() => {
  for (const view of views) unmount(view);
  views = [];
  document.body.innerHTML = '';
});

describe('pending requests', () => {
  beforeEach(() => {
    friendRequests.set([request(2, 'Ada', 'incoming'), request(3, 'Bob', 'incoming'), request(4, 'Cy', 'outgoing')]);
    show(FriendsView);
    click(button('Pending'));
  });

  it('lists incoming and outgoing sections with their counts', () => {
    const labels = [...document.querySelectorAll('h3.label')].map((h) => h.textContent?.trim());
    expect(labels).toEqual(['INCOMING — 2', 'OUTGOING — 1']);
    expect(button('Pending').querySelector('.badge')?.textContent).toBe('3');
  });

  it('runs one answer at a time: another click while a decline runs sends nothing', async () => {
    click(button('Reject', 0));
    expect(chat.sent('friend:decline')).toEqual([2]);
    expect([button('Accept', 0).disabled, button('Reject', 0).disabled, button('Accept', 1).disabled]).toEqual([
      true,
      true,
      false,
    ]);
    click(button('Accept', 1));
    click(button('Cancel'));
    expect([chat.sent('friend:accept'), chat.sent('friend:decline')]).toEqual([[], [2]]);

    chat.reply('friend:decline', {});
    await settle();
    expect(get(friendRequests).map((r) => r.id)).toEqual([3, 4]);
    click(button('Accept', 0));
    expect(chat.sent('friend:accept')).toEqual([3]);
    expect(button('Accept', 0).querySelector('.spinner')).not.toBeNull();
  });
});

it('says once that nobody is online, not as heading and body both', () => {
  show(FriendsView);
  const empty = document.querySelector('.empty')!;
  expect(empty.textContent?.trim()).toBe('No friends are online right now.');
});

describe('adding a friend', () => {
  beforeEach(() => {
    show(FriendsView);
    click(button('Add friend'));
  });

  const field = () => document.querySelector<HTMLInputElement>('.add-form input')!;
  const send = () => button('Send request');

  it('stays disabled for a blank name and sends the trimmed name', async () => {
    type(field(), '   ');
    expect(send().disabled).toBe(true);
    type(field(), ' ada ');
    click(send());
    expect(chat.sent('friend:request')).toEqual(['ada']);
    expect(field().disabled).toBe(true);
    chat.reply('friend:request', {});
    await settle();
    expect(document.querySelector('.ok')?.textContent).toBe('Friend request sent.');
    expect(field().value).toBe('');
    // The line is about the last send only: gone once the user writes again, or leaves the tab.
    type(field(), 'b');
    expect(document.querySelector('.ok')).toBeNull();
    type(field(), 'bob');
    click(send());
    chat.reply('friend:request', {});
    await settle();
    click(button('Pending'));
    click(button('Add friend'));
    expect(document.querySelector('.ok')).toBeNull();
  });

  it('a refusal shows the service text in the error line, and the next send clears it', async () => {
    type(field(), 'ada');
    click(send());
    chat.reply('friend:request', { error: 'No such user.' });
    await settle();
    expect(document.querySelector('.error')?.textContent).toBe('No such user.');
    expect(field().value).toBe('ada');
    click(send());
    expect(document.querySelector('.error')).toBeNull();
  });
});

describe('the nickname editor', () => {
  beforeEach(() => {
    friends.set([friend(2, 'Ada', { nickname: 'Captain' }), friend(3, 'Bob')]);
    show(NicknameEditor);
  });

  const field = () => document.querySelector<HTMLInputElement>('.card input')!;
  const key = (k: string) => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: k }));
    flushSync();
  };

  it('fills the field per target and keeps typing when the friend record changes', () => {
    expect(document.querySelector('.card')).toBeNull();
    openNicknameEditor(2);
    flushSync();
    expect(field().value).toBe('Captain');
    type(field(), 'Cap');
    friends.update((rows) => rows.map((f) => ({ ...f, status: 'idle' })));
    flushSync();
    expect(field().value).toBe('Cap');
    openNicknameEditor(3);
    flushSync();
    expect([field().value, field().placeholder, button('Remove')]).toEqual(['', 'Bob', undefined]);
  });

  it('Enter saves and closes; a failure keeps it open with a danger toast', async () => {
    openNicknameEditor(2);
    flushSync();
    type(field(), '  Boss  ');
    key('Enter');
    expect(chat.sent('friend:setNickname')).toEqual([{ friendId: 2, nickname: 'Boss' }]);
    key('Enter');
    expect(chat.sent('friend:setNickname')).toHaveLength(1);
    chat.reply('friend:setNickname', { error: 'Too long.' });
    await settle();
    expect(get(nicknameEditorTargetId)).toBe(2);
    expect(toastList()).toEqual([{ kind: 'danger', message: 'Too long.' }]);

    click(button('Remove'));
    expect(chat.sent('friend:setNickname')[1]).toEqual({ friendId: 2, nickname: '' });
    chat.reply('friend:setNickname', {});
    await settle();
    expect(get(nicknameEditorTargetId)).toBeNull();
    expect(get(friends)[0].nickname).toBeNull();
    expect(toastList().at(-1)).toEqual({ kind: 'success', message: 'Nickname removed.' });
  });

  it("a save the service never answers keeps it open and toasts the fallback, not the client's wording", async () => {
    vi.useFakeTimers();
    try {
      openNicknameEditor(2);
      flushSync();
      type(field(), 'Boss');
      key('Enter');
      await vi.advanceTimersByTimeAsync(10_000);
      flushSync();
    } finally {
      vi.useRealTimers();
    }
    expect(get(nicknameEditorTargetId)).toBe(2);
    expect(toastList()).toEqual([{ kind: 'danger', message: 'Something went wrong.' }]);
  });

  it('Escape closes it, and with no target the keys do nothing', () => {
    key('Enter');
    expect(chat.sent('friend:setNickname')).toEqual([]);
    openNicknameEditor(3);
    flushSync();
    key('Escape');
    expect(get(nicknameEditorTargetId)).toBeNull();
  });
});

describe('streamer mode', () => {
  afterEach(() => setStreamerMode(false));

  it('blurs the names of friends and of requests while it hides names, as the direct-message list does', () => {
    friends.set([friend(2, 'Ada')]);
    friendRequests.set([request(3, 'Bob', 'incoming')]);
    setStreamerMode(true);
    show(FriendsView);
    const blurred = () =>
      [...document.querySelectorAll('.row .name')].map((n) => `${n.textContent}:${n.classList.contains('sm-redact')}`);
    expect(blurred()).toEqual(['Ada:true']);
    click(button('Pending'));
    expect(blurred()).toEqual(['Bob:true']);
    setStreamerModeOption('hideNames', false);
    flushSync();
    expect(blurred()).toEqual(['Bob:false']);
    setStreamerModeOption('hideNames', true);
  });
});
