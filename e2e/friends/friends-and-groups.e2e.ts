import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// Friends and groups among three people in three browser contexts: Alice befriends Bob through
// the friends view; Carol is already Alice's friend, never Bob's. Bob has a second window open
// throughout, as on a second device.

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };
const NICKNAME = 'Bobby Tables';

const shown = (locator: Locator) => locator.waitFor({ state: 'visible', ...WAIT });
const absent = (locator: Locator) => expect.poll(() => locator.count(), POLL).toBe(0);

const friendsView = (page: Page) => page.getByRole('region', { name: 'Friends' });
const tab = (page: Page, name: string) =>
  friendsView(page).getByRole('button', { name: new RegExp(`^${name}( \\d+)?$`) });
// A friend's row on the online or all tab; the row itself is the button that opens the chat.
const friendRow = (page: Page, name: string) =>
  friendsView(page).getByRole('button', { name: 'Message', exact: false }).filter({ hasText: name }).first();
const groupRow = (page: Page, name: string) => page.getByRole('button', { name: `${name} Group chat`, exact: true });
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });
// A status of the user menu, which the user card opens.
const statusButton = (page: Page, label: string) =>
  page.getByRole('group', { name: 'Set status' }).getByRole('button').filter({ hasText: label });
const memberPanelTitle = (page: Page, count: number) => page.getByRole('heading', { name: `Members — ${count}` });

async function confirm(page: Page, label: string): Promise<void> {
  await page.getByRole('dialog').last().getByRole('button', { name: label, exact: true }).click();
}

describe('friends and groups in the browser', () => {
  const env = useServerAndBrowser();
  const contexts: BrowserContext[] = [];
  let alice: Page;
  let bob: Page;
  let bobElsewhere: Page;
  let carol: Page;
  let carolSocket: Socket | undefined;
  let bobId: number;

  beforeAll(async () => {
    const { server, browser } = env;
    const [tokenA, tokenB, tokenC] = await Promise.all([
      userWithToken(server, 'alice', 'Alice'),
      userWithToken(server, 'bob', 'Bob'),
      userWithToken(server, 'carol', 'Carol'),
    ]);
    bobId = (await sessionUser(server, tokenB)).id;
    const carolId = (await sessionUser(server, tokenC)).id;
    // Carol keeps a socket of her own to watch what the service pushes to her.
    const [a, c] = await Promise.all([connectChat(server, tokenA), connectChat(server, tokenC)]);
    carolSocket = c;
    expect(await request(c, 'friend:request', 'alice')).not.toHaveProperty('error');
    expect(await request(a, 'friend:accept', carolId)).not.toHaveProperty('error');
    a.disconnect();

    const pages: Page[] = [];
    for (const token of [tokenA, tokenB, tokenC]) {
      const context = await browser.newContext();
      contexts.push(context);
      const page = await context.newPage();
      await openSignedIn(page, server, token);
      pages.push(page);
    }
    [alice, bob, carol] = pages;
    bobElsewhere = await contexts[1].newPage();
    await bobElsewhere.goto(server.chatUrl, WAIT);
    await Promise.all([
      shown(userCard(alice, 'Alice')),
      shown(userCard(bob, 'Bob')),
      shown(userCard(bobElsewhere, 'Bob')),
      shown(userCard(carol, 'Carol')),
    ]);
  });

  afterAll(async () => {
    carolSocket?.disconnect();
    for (const context of contexts) await context.close();
  });

  it('sends a request from the add tab, accepts it in the pending tab, and both see each other online', async () => {
    await tab(alice, 'Add friend').click();
    await friendsView(alice).getByPlaceholder('Username or Mirvo ID').fill('bob');
    await friendsView(alice).getByRole('button', { name: 'Send request' }).click();
    await shown(friendsView(alice).getByText('Friend request sent.'));

    await tab(bob, 'Pending 1').click();
    await shown(friendsView(bob).getByText('INCOMING — 1'));
    await shown(friendsView(bob).getByText('Alice', { exact: true }));
    await friendsView(bob).getByRole('button', { name: 'Accept' }).click();
    await shown(friendsView(bob).getByText('No pending requests.').first());

    await tab(alice, 'Online').click();
    await tab(bob, 'Online').click();
    await shown(friendRow(alice, 'Bob').getByText('Online'));
    await shown(friendRow(bob, 'Alice').getByText('Online'));
    await shown(friendsView(alice).getByText('ONLINE — 2'));
  });

  it('shows Bob offline to Alice while Bob is invisible', async () => {
    await userCard(bob, 'Bob').click();
    await statusButton(bob, 'Invisible').click();
    await expect.poll(() => statusButton(bob, 'Invisible').getAttribute('aria-pressed'), POLL).toBe('true');
    await bob.keyboard.press('Escape');

    await absent(friendRow(alice, 'Bob'));
    await tab(alice, 'All').click();
    await shown(friendRow(alice, 'Bob').getByText('Offline'));

    await userCard(bob, 'Bob').click();
    await statusButton(bob, 'Online').click();
    await bob.keyboard.press('Escape');
    await shown(friendRow(alice, 'Bob').getByText('Online'));
  });

  it("keeps Alice's nickname for Bob to Alice", async () => {
    await friendRow(alice, 'Bob').click({ button: 'right' });
    await alice.getByRole('menuitem', { name: 'Set nickname' }).click();
    const editor = dialog(alice, 'Set a nickname');
    await editor.getByLabel('Nickname').fill(NICKNAME);
    await editor.getByRole('button', { name: 'Save' }).click();
    await absent(editor);
    await shown(friendRow(alice, NICKNAME));
    await absent(carol.getByText(NICKNAME));
  });

  it('creates a group with Bob and Carol, renames it, and the others see the name live', async () => {
    await alice.getByRole('button', { name: 'Create a group' }).click();
    const create = dialog(alice, 'Create a group');
    await create.getByPlaceholder('Group name').fill('Weekend');
    await create.getByRole('button').filter({ hasText: '@bob' }).click();
    await create.getByRole('button').filter({ hasText: '@carol' }).click();
    await shown(create.getByText('2 / 20'));
    await create.getByRole('button', { name: 'Create group' }).click();
    await absent(create);

    for (const page of [alice, bob, carol]) await shown(groupRow(page, 'Weekend'));
    // Alice's chat of the group opened by itself; Carol opens hers and sees Bob by his own name.
    await shown(memberPanelTitle(alice, 3));
    await groupRow(carol, 'Weekend').click();
    await shown(memberPanelTitle(carol, 3));
    await shown(carol.getByRole('complementary').getByText('Bob', { exact: true }));
    await absent(carol.getByText(NICKNAME));

    await alice.getByRole('button', { name: 'Group settings' }).click();
    const settings = dialog(alice, 'Group settings');
    await settings.getByLabel('Group name').fill('Road trip');
    await shown(settings.getByText('Saved automatically'));
    // The group's facts name it as a group.
    await shown(settings.getByText('Group ID', { exact: true }));
    expect(await settings.getByText('Server ID').count()).toBe(0);
    for (const page of [alice, bob, bobElsewhere, carol]) await shown(groupRow(page, 'Road trip'));
    await absent(carol.getByText(NICKNAME));
  });

  it("reaches a member's status to the group's members who are not the member's friends", async () => {
    const seen: unknown[] = [];
    carolSocket?.on('presence:update', (p: { userId: number }) => p.userId === bobId && seen.push(p));
    await userCard(bob, 'Bob').click();
    await statusButton(bob, 'Do Not Disturb').click();
    await bob.keyboard.press('Escape');
    await expect.poll(() => seen, POLL).toContainEqual(expect.objectContaining({ online: true, status: 'dnd' }));
  });

  it("kicks Carol, whose row goes at once, and follows Bob's leave in Alice's member list", async () => {
    const settings = dialog(alice, 'Group settings');
    await settings.getByRole('button', { name: /^Members/ }).click();
    const carolMember = settings.getByRole('listitem').filter({ hasText: '@carol' });
    await carolMember.getByRole('button', { name: 'Remove member' }).click();
    // Asked in the group's words, not the server's.
    const asked = dialog(alice, 'Remove member');
    await shown(asked.getByText('Remove Carol from the group?'));
    await confirm(alice, 'Remove member');
    await absent(groupRow(carol, 'Road trip'));
    await shown(carol.getByText('You were removed from a group.'));
    await absent(carolMember);
    await shown(memberPanelTitle(alice, 2));

    await groupRow(bob, 'Road trip').click({ button: 'right' });
    await bob.getByRole('menuitem', { name: 'Leave group' }).click();
    await confirm(bob, 'Leave group');
    await absent(groupRow(bob, 'Road trip'));
    // Bob's other window drops the row too, without telling him he was removed.
    await absent(groupRow(bobElsewhere, 'Road trip'));
    await shown(settings.getByRole('button', { name: 'Members (1)' }));
    await absent(settings.getByRole('listitem').filter({ hasText: '@bob' }));
    await shown(memberPanelTitle(alice, 1));
    expect(await bobElsewhere.getByText('You were removed from a group.').count()).toBe(0);
    expect(await bob.getByText('You were removed from a group.').count()).toBe(0);
  });
});
