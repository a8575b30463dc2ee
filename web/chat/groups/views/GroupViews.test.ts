// The create dialog and the settings of a group against the real groups module; the test plays
// the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { FriendRow, GroupConversation } from '$core/records';
import { groupSettingsTargetId, openGroupSettings } from '$core/modals';
import { activeChat, conversations, friends, resetAccountStores, toasts, user } from '$core/stores';
import { FakeSocket } from '$core/testing/fake-socket';
import { dialogQueue, resolveDialog } from '$kit/dialogs/dialogs';
import { groupRow, me } from '$core/testing/records';
import { bindGroupEvents } from '../group-events';
import CreateGroupDialog from './CreateGroupDialog.svelte';
import GroupSettings from './GroupSettings.svelte';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const friend = (id: number): FriendRow => ({
  ...me,
  id,
  username: `u${id}`,
  display_name: `F${id}`,
  online: true,
  nickname: null,
});

let views: ReturnType<typeof mount>[] = [];

const settle = async (): Promise<void> => {
  for (let i = 0; i < 8; i += 1) await Promise.resolve();
  flushSync();
};
const buttons = (label: string): HTMLButtonElement[] =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].filter(
    (b) => b.getAttribute('aria-label') === label || b.title === label || b.textContent?.trim() === label,
  );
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
  friends.set(Array.from({ length: 22 }, (_, i) => friend(i + 2)));
});

afterEach(() => {
  for (const view of views) unmount(view);
  views = [];
  document.body.innerHTML = '';
});

describe('CreateGroupDialog', () => {
  let onClose: Mock<() => void>;
  const people = () => [...document.querySelectorAll<HTMLButtonElement>('button.person')];
  const create = () => document.querySelector<HTMLButtonElement>('footer .btn--primary')!;

  beforeEach(() => {
    onClose = vi.fn();
    views.push(mount(CreateGroupDialog, { target: document.body, props: { onClose } }));
    flushSync();
  });

  it('keeps 20 picks and warns at the 21st', () => {
    for (const row of people().slice(0, 21)) click(row);
    expect(document.querySelector('.count')?.textContent).toBe('20 / 20');
    expect(people()[20].getAttribute('aria-pressed')).toBe('false');
    expect(toastList()).toEqual([{ kind: 'warning', message: 'You can pick at most 20 members.' }]);
  });

  it('is disabled for a name of spaces, then creates, closes and opens the group', async () => {
    const name = document.querySelector<HTMLInputElement>('.field input')!;
    expect(name.maxLength).toBe(50);
    click(people()[1]);
    type(name, '   ');
    expect(create().disabled).toBe(true);
    type(name, ' Trip ');
    click(create());
    expect(chat.sent('group:create')).toEqual([{ name: 'Trip', memberIds: [3] }]);
    expect(create().textContent?.trim()).toBe('Creating…');
    chat.reply('group:create', { groupId: 60 });
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(get(activeChat)).toEqual({ kind: 'group', groupId: 60 });
  });

  it('narrows the list by the search and says when nobody is left', () => {
    type(document.querySelector<HTMLInputElement>('input[type=search]')!, ' f1 ');
    expect(people().map((b) => b.querySelector('.name')?.textContent)).toEqual(
      Array.from({ length: 10 }, (_, i) => `F${i + 10}`),
    );
    type(document.querySelector<HTMLInputElement>('input[type=search]')!, 'zz');
    expect(document.querySelector('.none')?.textContent).toBe('No friends found.');
  });
});

describe('GroupSettings', () => {
  const group = (creatorId: number): GroupConversation => ({
    ...(groupRow(40) as GroupConversation),
    creator_id: creatorId,
  });
  const members = [
    { id: me.id, username: 'me', display_name: 'Me', avatar_url: null, status: 'online' },
    { id: 2, username: 'u2', display_name: 'F2', avatar_url: null },
  ];

  async function showFor(creatorId: number): Promise<void> {
    conversations.set([group(creatorId)]);
    views.push(mount(GroupSettings, { target: document.body }));
    openGroupSettings(40);
    flushSync();
    click(buttons('Members (0)')[0]);
    expect(document.querySelector('.main')?.textContent).toContain('Loading…');
    chat.reply('group:members', { members, creatorId });
    await settle();
    expect(buttons('Members (2)')).toHaveLength(1);
  }

  it('gives the creator the add button and a kick on every other row, never on their own', async () => {
    await showFor(me.id);
    expect(buttons('Add members')).toHaveLength(1);
    const rows = [...document.querySelectorAll('li.person')];
    expect(rows.map((r) => [r.querySelector('.name')?.textContent, r.querySelector('.kick') !== null])).toEqual([
      ['Me', false],
      ['F2', true],
    ]);
    expect(rows[0].querySelector('.crown')?.getAttribute('title')).toBe('Group creator');

    click(rows[1].querySelector<HTMLButtonElement>('.kick')!);
    const confirm = get(dialogQueue)[0];
    expect([confirm.title, confirm.message, confirm.confirmLabel, confirm.variant]).toEqual([
      'Remove member',
      'Remove F2 from the group?',
      'Remove member',
      'danger',
    ]);
    resolveDialog(confirm.id, true);
    await settle();
    expect(chat.sent('group:kick')).toEqual([{ groupId: 40, userId: 2 }]);
    chat.reply('group:kick', {});
    await settle();
    expect(chat.sent('group:members')).toHaveLength(2);
  });

  it('gives anyone else no add or kick buttons, disabled icon buttons and a leave button', async () => {
    await showFor(7);
    expect([buttons('Add members').length, document.querySelectorAll('.kick').length]).toEqual([0, 0]);
    expect(buttons('Leave group')).toHaveLength(1);
    expect(buttons('Delete group')).toHaveLength(0);
    click(buttons('Overview')[0]);
    expect(buttons('Upload icon')[0].disabled).toBe(true);
    expect(document.querySelector<HTMLInputElement>('.field input')!.readOnly).toBe(true);
    expect(document.querySelector('.facts')?.textContent).toContain('#7');
  });

  it('goes away when this user is kicked from the group', async () => {
    const pushes = new FakeSocket();
    const unbind = bindGroupEvents(pushes.asSocket());
    await showFor(7);
    pushes.fire('group:member_kicked', { groupId: 40, userId: me.id });
    flushSync();
    unbind();
    expect(document.querySelector('[role=dialog]')).toBeNull();
    expect(get(groupSettingsTargetId)).toBeNull();
  });

  it('drops a member who leaves from the open member list', async () => {
    const pushes = new FakeSocket();
    const unbind = bindGroupEvents(pushes.asSocket());
    await showFor(me.id);
    pushes.fire('group:member_left', { groupId: 40, userId: 2 });
    flushSync();
    unbind();
    expect([...document.querySelectorAll('li.person .name')].map((n) => n.textContent)).toEqual(['Me']);
    expect(buttons('Members (1)')).toHaveLength(1);
  });

  it('shows a rename from elsewhere in an untouched name field, but keeps unsaved typing', async () => {
    await showFor(me.id);
    click(buttons('Overview')[0]);
    const name = () => document.querySelector<HTMLInputElement>('.field input')!;
    conversations.update((rows) => rows.map((r) => ({ ...r, name: 'Camp' })));
    flushSync();
    expect(name().value).toBe('Camp');
    type(name(), 'Beach');
    conversations.update((rows) => rows.map((r) => ({ ...r, name: 'Lake' })));
    flushSync();
    expect(name().value).toBe('Beach');
    name().dispatchEvent(new FocusEvent('blur'));
    expect(chat.sent('group:updateName')).toEqual([{ groupId: 40, name: 'Beach' }]);
  });
});
