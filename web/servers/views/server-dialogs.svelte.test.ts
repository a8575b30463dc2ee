// The add-server, invite and discovery dialogs against the real services; the test plays the
// chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { me, server } from '$core/testing/records';
import type { FriendRow } from '$core/records';
import { activeServerId, friends, resetAccountStores, servers, toasts, user } from '$core/stores';
import { inviteLink } from '../invite.service';
import AddServerModal from './AddServerModal.svelte';
import ExploreModal from './ExploreModal.svelte';
import InviteJoinDialog from './InviteJoinDialog.svelte';
import InviteModal from './InviteModal.svelte';
import { byText, settle, texts } from '$kit/testing/view-testing';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

let view: ReturnType<typeof mount> | null = null;
const onClose = vi.fn();
const toastTexts = () => get(toasts).map((t) => [t.kind, t.message]);

function type(input: HTMLInputElement | HTMLSelectElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat.socket.emitted.length = 0;
  user.set(me);
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.clearAllMocks();
  vi.useRealTimers();
});

describe('adding a server', () => {
  function show(): HTMLFormElement {
    view = mount(AddServerModal, { target: document.body, props: { onClose } });
    flushSync();
    return document.querySelector('form')!;
  }

  it('joins by link: sends the code, confirms, opens the server and closes', async () => {
    const form = show();
    byText<HTMLButtonElement>('.tab', 'Join').click();
    flushSync();
    type(form.querySelector('input')!, '  https://chat.example/invite/AbC123  ');
    form.requestSubmit();
    await settle();
    expect(byText('button[type="submit"]', 'Joining…').hasAttribute('disabled')).toBe(true);
    expect(chat.sent('server:join')).toEqual(['AbC123']);
    chat.reply('server:join', { server: { id: 4 } });
    await settle();
    chat.reply('server:list', { servers: [server(4)] });
    await settle();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(toastTexts()).toEqual([['success', 'Joined the server!']]);
    expect(get(activeServerId)).toBe(4);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('creates by name; a refusal keeps the dialog open and a blank name sends nothing', async () => {
    const form = show();
    type(form.querySelector('input')!, '   ');
    form.requestSubmit();
    await settle();
    expect(chat.sent('server:create')).toEqual([]);
    type(form.querySelector('input')!, ' Book club ');
    form.requestSubmit();
    await settle();
    expect(chat.sent('server:create')).toEqual([{ name: 'Book club', iconUrl: null }]);
    chat.reply('server:create', { error: 'Too many servers' });
    await settle();
    expect(toastTexts()).toEqual([['danger', 'Too many servers']]);
    expect(onClose).not.toHaveBeenCalled();
    expect(byText('button[type="submit"]', 'Create').hasAttribute('disabled')).toBe(false);

    form.requestSubmit();
    await settle();
    chat.reply('server:create', { serverId: 5 });
    await settle();
    chat.reply('server:list', { servers: [server(5)] });
    await settle();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(toastTexts().at(-1)).toEqual(['success', 'Server created.']);
    expect(get(activeServerId)).toBe(5);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('inviting', () => {
  const ada: FriendRow = { ...me, id: 2, username: 'ada', display_name: 'Ada', online: true, nickname: null };

  function show(): void {
    servers.set([server(1, { name: 'Club' })]);
    friends.set([ada]);
    view = mount(InviteModal, { target: document.body, props: { serverId: 1, onClose } });
    flushSync();
  }
  const linkField = () => document.querySelector<HTMLInputElement>('input.link')!;

  it('without an invite creates one for 7 days and no limit', async () => {
    show();
    expect(texts('.subtitle')).toEqual(['Send a link so your friends can join Club.']);
    expect(linkField().value).toBe('Generating…');
    chat.reply('invite:latest', { invite: null });
    await settle();
    expect(chat.sent('invite:create')).toEqual([{ serverId: 1, expiresInDays: 7, maxUses: 0 }]);
    chat.reply('invite:create', { code: 'NEW123', expiresAt: null });
    await settle();
    expect(linkField().value).toBe(inviteLink('NEW123'));
  });

  it('shows the latest invite without creating one; changed settings mark it dirty until regenerated', async () => {
    show();
    chat.reply('invite:latest', { invite: { code: 'OLD123' } });
    await settle();
    expect(linkField().value).toBe(inviteLink('OLD123'));
    expect(chat.sent('invite:create')).toEqual([]);

    document.querySelector<HTMLButtonElement>('.settings-toggle')!.click();
    flushSync();
    type(document.querySelectorAll('select')[1], '5');
    expect(texts('.dirty-hint')).toEqual(['Settings changed. Regenerate to refresh the link.']);
    expect(document.querySelector('.link-row')!.classList.contains('dirty')).toBe(true);
    byText<HTMLButtonElement>('.regen', 'Apply and regenerate').click();
    await settle();
    expect(chat.sent('invite:create')).toEqual([{ serverId: 1, expiresInDays: 7, maxUses: 5 }]);
    chat.reply('invite:create', { code: 'FIVE55' });
    await settle();
    expect(linkField().value).toBe(inviteLink('FIVE55'));
    expect(texts('.dirty-hint')).toEqual([]);
  });

  it('sends the link to a friend as a direct message and marks the row sent', async () => {
    show();
    chat.reply('invite:latest', { invite: { code: 'OLD123' } });
    await settle();
    byText<HTMLButtonElement>('.send', 'Send').click();
    await settle();
    expect(chat.sent('message:send')).toEqual([
      {
        recipientId: 2,
        content: inviteLink('OLD123'),
        replyToId: null,
        mediaIds: [],
        clientMessageId: expect.any(String),
      },
    ]);
    chat.reply('message:send', {
      message: { id: 9, sender_id: me.id, content: 'x', created_at: '2030-01-01T00:00:00Z' },
    });
    await settle();
    expect(document.querySelector('.send')!.classList.contains('sent')).toBe(true);
  });
});

describe('discovering', () => {
  const row = (id: number, extra: Record<string, unknown> = {}) => ({
    id,
    name: `Pub ${id}`,
    member_count: id,
    ...extra,
  });
  const page = (from: number, count: number) => Array.from({ length: count }, (_, i) => row(from + i));

  function show(): HTMLElement {
    view = mount(ExploreModal, { target: document.body, props: { onClose } });
    flushSync();
    const list = document.querySelector<HTMLElement>('.list')!;
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: 1000 });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 400 });
    return list;
  }
  function scrollTo(list: HTMLElement, top: number): void {
    list.scrollTop = top;
    list.dispatchEvent(new Event('scroll'));
  }

  it('pages in near the end, lists a server once, and stops after a short page', async () => {
    const list = show();
    expect(chat.sent('server:discover')).toEqual([{ search: '', limit: 30, offset: 0 }]);
    chat.reply('server:discover', { servers: page(1, 30) });
    await settle();
    scrollTo(list, 100);
    expect(chat.sent('server:discover')).toHaveLength(1);
    scrollTo(list, 500);
    expect(chat.sent('server:discover')[1]).toEqual({ search: '', limit: 30, offset: 30 });
    chat.reply('server:discover', { servers: [row(30), ...page(31, 9)] });
    await settle();
    expect(document.querySelectorAll('.row')).toHaveLength(39);
    scrollTo(list, 600);
    expect(chat.sent('server:discover')).toHaveLength(2);
  });

  it('searches 220 ms after the last keystroke', async () => {
    vi.useFakeTimers();
    show();
    const field = document.querySelector<HTMLInputElement>('.search input')!;
    type(field, 'b');
    vi.advanceTimersByTime(100);
    type(field, ' book ');
    vi.advanceTimersByTime(219);
    expect(chat.sent('server:discover')).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(chat.sent('server:discover')[1]).toEqual({ search: 'book', limit: 30, offset: 0 });
  });

  it('joins a public server, opens it and closes; a member row just opens', async () => {
    show();
    chat.reply('server:discover', { servers: [row(1, { isMember: true }), row(2, { discovery_tags: ['a', 'b'] })] });
    await settle();
    expect(texts('.action')).toEqual(['Already in', 'Join']);
    const [memberRow, publicRow] = document.querySelectorAll<HTMLButtonElement>('.row');
    expect(texts('.tag')).toEqual(['a', 'b']);
    publicRow.click();
    await settle();
    expect(chat.sent('server:join-public')).toEqual([{ serverId: 2 }]);
    chat.reply('server:join-public', { server: { id: 2 } });
    await settle();
    chat.reply('server:list', { servers: [server(2)] });
    await settle();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(get(activeServerId)).toBe(2);
    expect(toastTexts()).toEqual([['success', 'Joined the server!']]);
    expect(onClose).toHaveBeenCalledTimes(1);

    memberRow.click();
    await settle();
    expect(chat.sent('server:join-public')).toHaveLength(1);
    expect(get(activeServerId)).toBe(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('asking before joining by an invite', () => {
  const preview = (isMember: boolean) => ({
    preview: { serverId: 9, serverName: 'Gamers', serverIconUrl: '', memberCount: 12, onlineCount: 3, isMember },
  });

  function show(code: string): void {
    view = mount(InviteJoinDialog, { target: document.body, props: { code, onClose } });
    flushSync();
  }
  const title = () => document.querySelector('[role="dialog"]')?.getAttribute('aria-label');

  it('names the server and joins only once the user says so', async () => {
    show('Ask42');
    expect(chat.sent('invite:preview')).toEqual([{ code: 'Ask42' }]);
    chat.reply('invite:preview', preview(false));
    await settle();
    expect(title()).toBe('Join Gamers?');
    expect(texts('.counts')).toEqual(['3 online · 12 members']);
    expect(chat.sent('server:join')).toEqual([]);

    byText<HTMLButtonElement>('button', 'Join server').click();
    await settle();
    expect(chat.sent('server:join')).toEqual(['Ask42']);
    chat.reply('server:join', { server: server(9) });
    await settle();
    chat.reply('server:list', { servers: [server(9)] });
    await settle();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(toastTexts()).toEqual([['success', 'Joined the server!']]);
    expect(get(activeServerId)).toBe(9);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('opens a server the user is already in without asking, and says when an invite no longer works', async () => {
    show('Mine42');
    chat.reply('invite:preview', preview(true));
    await settle();
    chat.reply('channels:list', { channels: [], categories: [] });
    await settle();
    expect(get(activeServerId)).toBe(9);
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount(view!);

    show('Gone42');
    chat.reply('invite:preview', { error: 'Invite not found' });
    await settle();
    expect(texts('[role="alert"]')).toEqual(['Invite link is invalid or expired.']);
    expect(document.querySelector('.btn--primary')).toBeNull();
    expect(chat.sent('server:join')).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });
});
