// The server settings window against the real services; the test plays the chat service.
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { me, server } from '$core/testing/records';
import { activeServerId, resetAccountStores, servers, toasts, user } from '$core/stores';
import { answerDialog, byText, openDialogs, settle, texts } from '$kit/testing/view-testing';
import { pageChat } from '$core/testing/page-sockets';
import ServerSettings from './ServerSettings.svelte';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();
const SERVER = 3;

let view: ReturnType<typeof mount> | null = null;
// The webhook manager is the bots area's, handed down by app; here a stand-in shows where it goes.
const webhooks = createRawSnippet(() => ({ render: () => '<p class="webhooks-here">webhooks</p>' }));
const onClose = vi.fn();

const everyone = {
  id: 1,
  name: '@everyone',
  color: '#99aab5',
  hoist: false,
  permissions: '2048',
  position: 0,
  is_everyone: true,
};
const admins = {
  id: 7,
  name: 'Admins',
  color: '#ff0000',
  hoist: false,
  permissions: '1',
  position: 2,
  is_everyone: false,
};
const helpers = {
  id: 8,
  name: 'Helpers',
  color: '#00ff00',
  hoist: false,
  permissions: '256',
  position: 1,
  is_everyone: false,
};
const ada = { id: 5, username: 'ada', display_name: 'Ada', role: 'member', roles: [8], status: 'online', online: true };

async function show(ownerId: number, bits = '0'): Promise<void> {
  servers.set([server(SERVER, { owner_id: ownerId, permission_bits: bits, name: 'Guild' })]);
  activeServerId.set(SERVER);
  view = mount(ServerSettings, { target: document.body, props: { onClose, webhooks } });
  flushSync();
  chat.reply('server:members', { members: [ada] });
  chat.reply('server:role:list', { roles: [admins, helpers, everyone] });
  await settle();
}

const tab = (label: string): void => {
  byText<HTMLButtonElement>('.tab', label).click();
  flushSync();
};
const pickRole = (name: string): void => {
  [...document.querySelectorAll<HTMLButtonElement>('.roles .pick')].find((b) => b.textContent?.includes(name))!.click();
  flushSync();
};
const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.perms input[type="checkbox"]')];

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
  chat.socket.emitted.length = 0;
  user.set(me);
});

afterEach(async () => {
  for (const request of openDialogs()) await answerDialog(false);
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('the server settings of the owner', () => {
  it('shows every tab, and a role permission panel whose boxes are each the bit itself', async () => {
    await show(me.id);
    expect(texts('.tab')).toEqual(['Overview', 'Members (1)', 'Roles', 'Webhooks', 'Discovery']);
    tab('Roles');
    expect(texts('.roles strong')).toEqual(['Admins', 'Helpers', '@everyone']);
    expect(document.querySelector('form.create')).not.toBeNull();
    pickRole('Admins');
    expect(boxes()).toHaveLength(18);
    expect(boxes().filter((b) => b.checked)).toHaveLength(1);
    boxes()[1].click();
    await settle();
    expect(boxes().every((b) => b.disabled)).toBe(true);
    expect(chat.sent('server:role:update')).toEqual([{ serverId: SERVER, roleId: 7, permissions: '3' }]);
    chat.reply('server:role:update', { role: { ...admins, permissions: '3' } });
    await settle();
    expect(boxes().filter((b) => b.checked)).toHaveLength(2);
    expect(boxes().some((b) => b.disabled)).toBe(false);
  });

  it('saves the name once it is left, says so, and keeps text typed while the save ran', async () => {
    await show(me.id);
    const name = document.querySelector<HTMLInputElement>('.field input')!;
    const type = (text: string): void => {
      name.value = text;
      name.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    type('Guild Hall');
    name.dispatchEvent(new FocusEvent('blur'));
    await settle();
    expect(chat.sent('server:update')).toEqual([{ serverId: SERVER, name: 'Guild Hall' }]);
    type('Guild Hall North');
    chat.reply('server:update', {});
    await settle();
    expect(get(servers)[0].name).toBe('Guild Hall');
    expect(name.value).toBe('Guild Hall North');
    expect(document.body.textContent).toContain('Saved automatically');
  });

  it('a refused change leaves every box and switch as the role holds it', async () => {
    await show(me.id);
    tab('Roles');
    pickRole('Helpers');
    boxes()[1].click();
    await settle();
    chat.reply('server:role:update', { error: 'You are changing roles too fast.' });
    await settle();
    expect(boxes().map((b) => b.checked)).toEqual(boxes().map((_, i) => i === 8));
    const display = document.querySelector<HTMLInputElement>('.edit input[type="checkbox"]')!;
    display.click();
    await settle();
    chat.reply('server:role:update', { error: 'You are changing roles too fast.' });
    await settle();
    expect(display.checked).toBe(false);
    expect(get(toasts).map((toast) => toast.message)).toContain('You are changing roles too fast.');
  });

  it('deleting the selected role closes its panel and takes its chip from every member', async () => {
    await show(me.id);
    tab('Roles');
    pickRole('Helpers');
    byText<HTMLButtonElement>('li.active button[aria-label="Delete"]', '').click();
    await settle();
    expect((await answerDialog(true)).message).toBe('Delete role "Helpers"?');
    chat.reply('server:role:delete', {});
    await settle();
    expect(document.querySelector('.panel')).toBeNull();
    chat.reply('server:role:list', { roles: [admins, everyone] });
    await settle();
    tab('Members (1)');
    document.querySelector<HTMLButtonElement>('.members .pick')!.click();
    flushSync();
    expect(texts('.chip')).toEqual(['Admins']);
    expect(document.querySelector('.chip.on')).toBeNull();
  });

  it('moving the top role up sends nothing; moving it down sends the new order', async () => {
    await show(me.id);
    tab('Roles');
    byText<HTMLButtonElement>('.roles li:first-child button[aria-label="Move up"]', '').click();
    await settle();
    expect(chat.sent('server:role:reorder')).toEqual([]);
    byText<HTMLButtonElement>('.roles li:first-child button[aria-label="Move down"]', '').click();
    await settle();
    expect(chat.sent('server:role:reorder')).toEqual([{ serverId: SERVER, roleIds: [7, 8] }]);
  });

  it("hears its own server's role pushes only", async () => {
    await show(me.id);
    tab('Roles');
    chat.socket.fire('server:role:updated', { serverId: 99, role: { ...helpers, name: 'Elsewhere' } });
    chat.socket.fire('server:role:updated', { serverId: SERVER, role: { ...admins, name: 'Chiefs' } });
    chat.socket.fire('server:role:created', { serverId: SERVER, role: { ...helpers, id: 9, name: 'New' } });
    flushSync();
    expect(texts('.roles strong')).toEqual(['Chiefs', 'Helpers', '@everyone', 'New']);
  });

  it('a failed listing load offers a retry and nothing to save until the listing is in', async () => {
    await show(me.id);
    tab('Discovery');
    chat.reply('server:get-discovery', { error: 'Server not found.' });
    await settle();
    expect(texts('.failed p')).toEqual(["Couldn't load the listing settings."]);
    expect(texts('button').includes('Save')).toBe(false);
    byText<HTMLButtonElement>('.failed button', 'Retry').click();
    await settle();
    chat.reply('server:get-discovery', {
      isPublic: true,
      discovery_description: 'Chess club',
      discovery_tags: ['chess'],
    });
    await settle();
    expect(document.querySelector<HTMLTextAreaElement>('textarea')!.value).toBe('Chess club');
    byText<HTMLButtonElement>('button', 'Save').click();
    await settle();
    expect(chat.sent('server:update-discovery')).toEqual([
      { serverId: SERVER, isPublic: true, discovery_description: 'Chess club', discovery_tags: ['chess'] },
    ]);
  });
});

describe('the server settings of a roles manager', () => {
  it('shows the roles and their permissions with every control off, and no listing', async () => {
    await show(9, '4');
    expect(texts('.tab')).toEqual(['Overview', 'Members (1)', 'Roles']);
    tab('Roles');
    expect(document.querySelector('form.create')).toBeNull();
    expect(document.querySelectorAll('.roles button[aria-label="Delete"]')).toHaveLength(0);
    pickRole('Helpers');
    expect(boxes()).toHaveLength(18);
    expect(boxes().every((b) => b.disabled)).toBe(true);
    expect(document.querySelector('.panel .edit')).toBeNull();
  });
});

describe('the server settings of a webhooks manager', () => {
  it('shows the webhooks tab, and in it the webhook manager handed down', async () => {
    await show(9, '1024');
    expect(texts('.tab')).toEqual(['Overview', 'Members (1)', 'Roles', 'Webhooks']);
    expect(document.querySelector('.webhooks-here')).toBeNull();
    tab('Webhooks');
    await settle();
    expect(texts('.webhooks-here')).toEqual(['webhooks']);
  });
});
