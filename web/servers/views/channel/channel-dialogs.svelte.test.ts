// The channel settings and channel permission dialogs against the real services; the test plays
// the chat service.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { channel, me } from '$core/testing/records';
import { channelsByServer, resetAccountStores, toasts, user } from '$core/stores';
import { byText, settle, texts } from '$kit/testing/view-testing';
import { pageChat } from '$core/testing/page-sockets';
import ChannelPermissionsEditor from './ChannelPermissionsEditor.svelte';
import ChannelSettings from './ChannelSettings.svelte';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
const SERVER = 3;

let view: ReturnType<typeof mount> | null = null;
const onClose = vi.fn();
const toastTexts = () => get(toasts).map((t) => [t.kind, t.message]);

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
});

describe('channel settings', () => {
  function show(channelId: number): void {
    view = mount(ChannelSettings, { target: document.body, props: { channelId, serverId: SERVER, onClose } });
    flushSync();
  }
  const save = async (): Promise<void> => {
    byText<HTMLButtonElement>('button', 'Save').click();
    await settle();
  };
  const type = (el: HTMLInputElement | HTMLTextAreaElement, value: string): void => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };

  it('saving nothing changed closes without a request; a change is sent alone, then confirmed', async () => {
    channelsByServer.set({ [SERVER]: [channel(4, 'text', { name: 'general', topic: 'old' })] });
    show(4);
    await save();
    expect(chat.sent('channel:update')).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
    type(document.querySelector('input[type="text"]')!, '   ');
    type(document.querySelector('textarea')!, 'new topic');
    await save();
    expect(chat.sent('channel:update')).toEqual([{ serverId: SERVER, channelId: 4, topic: 'new topic' }]);
    chat.reply('channel:update', {});
    await settle();
    expect(toastTexts()).toEqual([['success', 'Channel updated']]);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a voice channel offers its name and user limit only, and a refusal keeps the dialog open', async () => {
    channelsByServer.set({ [SERVER]: [channel(5, 'voice', { name: 'lounge', user_limit: 0 })] });
    show(5);
    expect(document.querySelector('textarea, select')).toBeNull();
    const limit = document.querySelector<HTMLInputElement>('input[type="number"]')!;
    type(limit, '12');
    await save();
    expect(chat.sent('channel:update')).toEqual([{ serverId: SERVER, channelId: 5, userLimit: 12 }]);
    chat.reply('channel:update', { error: 'The user limit is 0 (none) to 99.' });
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(limit.value).toBe('12');
  });
});

describe('channel permissions', () => {
  const everyone = {
    id: 1,
    name: '@everyone',
    color: '',
    hoist: false,
    permissions: '0',
    position: 0,
    is_everyone: true,
  };
  const mods = {
    id: 7,
    name: 'Mods',
    color: '#ff0000',
    hoist: false,
    permissions: '0',
    position: 1,
    is_everyone: false,
  };
  const ada = { id: 5, username: 'ada', display_name: 'Ada', role: 'member', roles: [] };
  const bob = { id: 6, username: 'bob', display_name: null, role: 'member', roles: [] };

  async function show(overwrites: unknown[]): Promise<void> {
    view = mount(ChannelPermissionsEditor, {
      target: document.body,
      props: { channelId: 4, serverId: SERVER, channelName: 'general', onClose },
    });
    flushSync();
    chat.reply('server:role:list', { roles: [everyone, mods] });
    chat.reply('server:members', { members: [ada, bob] });
    chat.reply('channel:permissions:list', { overwrites });
    await settle();
  }
  const row = (label: string) =>
    [...document.querySelectorAll('.perms li')].find((li) => li.querySelector('.label')?.textContent === label)!;
  const press = async (label: string, state: 'Deny' | 'Neutral' | 'Allow'): Promise<void> => {
    row(label).querySelector<HTMLButtonElement>(`button[aria-label="${state}"]`)!.click();
    await settle();
  };
  const on = (label: string): string | null | undefined =>
    row(label).querySelector('button.on')?.getAttribute('aria-label');

  it('starts at the default role, roles highest first, members with an override of their own', async () => {
    await show([{ target_type: 'member', target_id: 6, allow: '0', deny: '128' }]);
    expect(texts('.targets .target .name')).toEqual(['Mods', '@everyone', 'bob']);
    expect(document.querySelector('.target.active .name')?.textContent).toBe('@everyone');
    expect(document.querySelectorAll('.perms li')).toHaveLength(17);
    byText<HTMLButtonElement>('.add', 'Add member').click();
    flushSync();
    expect(texts('.picker .name')).toEqual(['Ada']);
  });

  it('allow twice returns to neutral, and deny on an allowed permission moves it in one request', async () => {
    await show([]);
    await press('Send Messages', 'Allow');
    expect(chat.sent('channel:permission:set')).toEqual([
      { serverId: SERVER, channelId: 4, targetType: 'role', targetId: 1, allow: '128', deny: '0' },
    ]);
    chat.reply('channel:permission:set', {});
    await settle();
    expect(on('Send Messages')).toBe('Allow');
    expect(document.querySelector('.target.active .mark')).not.toBeNull();

    await press('Send Messages', 'Allow');
    chat.reply('channel:permission:set', {});
    await settle();
    expect(chat.sent('channel:permission:set').at(-1)).toMatchObject({ allow: '0', deny: '0' });
    expect(on('Send Messages')).toBe('Neutral');
    expect(document.querySelector('.target.active .mark')).toBeNull();

    await press('Send Messages', 'Allow');
    chat.reply('channel:permission:set', {});
    await settle();
    await press('Send Messages', 'Deny');
    chat.reply('channel:permission:set', {});
    await settle();
    expect(chat.sent('channel:permission:set').at(-1)).toMatchObject({ allow: '0', deny: '128' });
    expect(on('Send Messages')).toBe('Deny');
    expect(chat.sent('channel:permission:set')).toHaveLength(4);
  });

  it('a refused change leaves the states as they were; removing an override keeps the target', async () => {
    await show([{ target_type: 'role', target_id: 1, allow: '2048', deny: '0' }]);
    await press('View Channels', 'Allow');
    chat.reply('channel:permission:set', { error: 'You can only manage roles below your highest role.' });
    await settle();
    expect(on('View Channels')).toBe('Allow');
    expect(toastTexts()).toEqual([['danger', 'You can only manage roles below your highest role.']]);
    byText<HTMLButtonElement>('button', 'Remove override').click();
    await settle();
    expect(chat.sent('channel:permission:delete')).toEqual([
      { serverId: SERVER, channelId: 4, targetType: 'role', targetId: 1 },
    ]);
    chat.reply('channel:permission:delete', {});
    await settle();
    expect(on('View Channels')).toBe('Neutral');
    expect(document.querySelector('.target.active .name')?.textContent).toBe('@everyone');
    expect(toastTexts().at(-1)).toEqual(['success', 'Override removed']);
  });
});
