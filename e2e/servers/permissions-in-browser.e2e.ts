import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// Three users in three browser contexts: the owner hides a channel from a member through a role
// and gives it back through an override, all from the settings windows; the member then sends an
// invite to a third user, who joins from the card in the message.

const WAIT = { timeout: 15_000 };
const ENGLISH = { 'kavro.locale': 'en' };

const rail = (page: Page) => page.getByRole('navigation', { name: 'Servers' });
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });
const sidebarChannel = (page: Page, name: string) =>
  page.locator('.ch-row').filter({ has: page.getByTitle(name, { exact: true }) });

async function serverMenu(page: Page, server: string, item: string): Promise<void> {
  await page.locator('.srv-name').filter({ hasText: server }).click(WAIT);
  await page.getByRole('menuitem', { name: item, exact: true }).click(WAIT);
}

// A permission's three buttons in the channel permission editor.
function permissionRow(editor: ReturnType<typeof dialog>, label: string) {
  return editor.locator('.perms li').filter({ has: editor.page().locator('.label', { hasText: label }) });
}

// A picture of the page for the record, when KAVRO_SHOTS_DIR names a folder.
async function screenshot(page: Page, name: string): Promise<void> {
  const shots = process.env.KAVRO_SHOTS_DIR;
  if (shots) await page.screenshot({ path: `${shots}/${name}` });
}

describe('permissions in the browser', () => {
  const env = useServerAndBrowser();

  it('a role hides a channel at once, an override gives it back, and an invite card brings a third user in', async () => {
    const tokens = await Promise.all([
      userWithToken(env.server, 'ada', 'Ada Lovelace'),
      userWithToken(env.server, 'bob', 'Bob Builder'),
      userWithToken(env.server, 'cem', 'Cem Yilmaz'),
    ]);
    const [adaToken, bobToken, cemToken] = tokens;
    const cem = await sessionUser(env.server, cemToken);

    // The server, its secret channel, Bob as a member and Bob and Cem as friends, through the service.
    const [adaChat, bobChat, cemChat] = await Promise.all(tokens.map((token) => connectChat(env.server, token)));
    let serverId: number;
    try {
      serverId = (await request(adaChat, 'server:create', { name: 'Engine Room' })).serverId as number;
      const secret = await request(adaChat, 'channel:create', { serverId, name: 'secret' });
      expect(secret).not.toHaveProperty('error');
      const invite = await request(adaChat, 'invite:create', { serverId, expiresInDays: 1, maxUses: 0 });
      expect(await request(bobChat, 'server:join', invite.code)).not.toHaveProperty('error');
      expect(await request(bobChat, 'friend:request', 'cem')).not.toHaveProperty('error');
      const bob = await sessionUser(env.server, bobToken);
      expect(await request(cemChat, 'friend:accept', bob.id)).not.toHaveProperty('error');
    } finally {
      cemChat.disconnect();
    }

    const contexts: BrowserContext[] = await Promise.all([0, 1, 2].map(() => env.browser.newContext()));
    try {
      const [a, b, c] = await Promise.all(contexts.map((context) => context.newPage()));
      await Promise.all([
        openSignedIn(a, env.server, adaToken, ENGLISH),
        openSignedIn(b, env.server, bobToken, ENGLISH),
        openSignedIn(c, env.server, cemToken, ENGLISH),
      ]);
      await userCard(a, 'Ada Lovelace').waitFor(WAIT);
      await userCard(b, 'Bob Builder').waitFor(WAIT);
      await userCard(c, 'Cem Yilmaz').waitFor(WAIT);
      for (const page of [a, b]) await rail(page).getByRole('button', { name: 'Engine Room' }).click(WAIT);
      await sidebarChannel(b, 'secret').waitFor(WAIT);

      // Ada makes a role in the server settings.
      await serverMenu(a, 'Engine Room', 'Server settings');
      const settings = dialog(a, 'Server settings');
      // The overview's banner frame keeps its 5:2 shape in the scrolling column.
      const frame = await settings.locator('.banner').boundingBox(WAIT);
      expect(frame!.height).toBeGreaterThan(frame!.width * 0.38);
      await settings.locator('.tab', { hasText: 'Roles' }).click(WAIT);
      await settings.getByPlaceholder('Role name').fill('Quarantine', WAIT);
      await settings.getByRole('button', { name: 'Create', exact: true }).click(WAIT);
      const quarantine = settings.locator('.roles .pick').filter({ hasText: 'Quarantine' });
      await quarantine.click(WAIT);
      await settings.locator('.panel .perms li').first().waitFor(WAIT);
      await screenshot(a, 'roles-tab.png');
      await settings.getByRole('button', { name: 'Close' }).first().click(WAIT);
      await expect.poll(() => settings.count(), WAIT).toBe(0);

      // The role may not see #secret there.
      await sidebarChannel(a, 'secret')
        .getByRole('button', { name: 'secret' })
        .click({ button: 'right', ...WAIT });
      await a.getByRole('menuitem', { name: 'Edit Permissions' }).click(WAIT);
      const editor = dialog(a, 'Channel Permissions');
      await editor.locator('.target').filter({ hasText: 'Quarantine' }).click(WAIT);
      await permissionRow(editor, 'View Channels').getByRole('button', { name: 'Deny' }).click(WAIT);
      await expect.poll(() => editor.locator('.target.active .mark').count(), WAIT).toBe(1);
      await screenshot(a, 'channel-permissions-editor.png');
      await editor.getByRole('button', { name: 'Close' }).first().click(WAIT);

      // Given the role, Bob loses #secret at once, and its history is refused.
      await serverMenu(a, 'Engine Room', 'Server settings');
      await settings.locator('.tab', { hasText: 'Members' }).click(WAIT);
      await settings.locator('.members .pick').filter({ hasText: 'Bob Builder' }).click(WAIT);
      await settings.locator('.chip', { hasText: 'Quarantine' }).click(WAIT);
      await expect.poll(() => settings.locator('.chip.on', { hasText: 'Quarantine' }).count(), WAIT).toBe(1);
      await expect.poll(() => sidebarChannel(b, 'secret').count(), WAIT).toBe(0);
      await sidebarChannel(b, 'general').waitFor(WAIT);
      const lists = await request(adaChat, 'channels:list', { serverId: serverId! });
      const secretId = (lists.channels as { id: number; name: string }[]).find((ch) => ch.name === 'secret')?.id;
      const refused = await request(bobChat, 'channel:messages:history', { channelId: secretId, limit: 50 });
      expect(refused).toHaveProperty('error', 'Channel not found.');
      await settings.getByRole('button', { name: 'Close' }).first().click(WAIT);

      // An override for Bob himself lets him back in.
      await sidebarChannel(a, 'secret')
        .getByRole('button', { name: 'secret' })
        .click({ button: 'right', ...WAIT });
      await a.getByRole('menuitem', { name: 'Edit Permissions' }).click(WAIT);
      await editor.getByRole('button', { name: 'Add member' }).click(WAIT);
      await editor.locator('.picker .target').filter({ hasText: 'Bob Builder' }).click(WAIT);
      await permissionRow(editor, 'View Channels').getByRole('button', { name: 'Allow' }).click(WAIT);
      await sidebarChannel(b, 'secret').waitFor(WAIT);
      const allowed = await request(bobChat, 'channel:messages:history', { channelId: secretId, limit: 50 });
      expect(allowed).not.toHaveProperty('error');
      await editor.getByRole('button', { name: 'Close' }).first().click(WAIT);

      // Bob sends Cem an invite; Cem joins from the card in Bob's message.
      await serverMenu(b, 'Engine Room', 'Create invite');
      const inviteDialog = dialog(b, 'Invite friends');
      await expect
        .poll(() => inviteDialog.getByPlaceholder('Your invite link will appear here').inputValue(), WAIT)
        .toMatch(/\/invite\/[A-Za-z0-9]{3,20}$/);
      await inviteDialog.locator('li', { hasText: 'Cem Yilmaz' }).getByRole('button', { name: 'Send' }).click(WAIT);
      await inviteDialog.getByText('Sent').waitFor(WAIT);
      await inviteDialog.getByRole('button', { name: 'Close' }).first().click(WAIT);

      await c
        .locator('li.dm-row')
        .filter({ hasText: 'Bob Builder' })
        .getByRole('button', { name: 'Bob Builder' })
        .click(WAIT);
      const card = c.locator('.invite-card').filter({ hasText: 'Engine Room' });
      await card.getByText('2 members').waitFor(WAIT);
      await card.getByRole('button', { name: 'Join server' }).click(WAIT);
      await rail(c).getByRole('button', { name: 'Engine Room' }).waitFor(WAIT);
      await c.getByText('Joined the server!').waitFor(WAIT);
      await sidebarChannel(c, 'general').waitFor(WAIT);
      const members = await request(adaChat, 'server:members', { serverId: serverId! });
      expect((members.members as { id: number }[]).map((m) => m.id)).toContain(cem.id);
    } finally {
      await Promise.all(contexts.map((context) => context.close()));
      adaChat.disconnect();
      bobChat.disconnect();
    }
  });
});
