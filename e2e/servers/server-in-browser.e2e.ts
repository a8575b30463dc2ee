import { describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { serverWithChannel } from '../support/bot-owner';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// Two users in two browser contexts: A builds a server with its channels and an invite, B joins
// with the code, and each follows what the other does live.

const WAIT = { timeout: 15_000 };
const ENGLISH = { 'kavro.locale': 'en' };

const rail = (page: Page) => page.getByRole('navigation', { name: 'Servers' });
const sidebarChannel = (page: Page, name: string) =>
  page.locator('.ch-row').filter({ has: page.getByTitle(name, { exact: true }) });
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });
const composer = (page: Page, channel: string) => page.getByPlaceholder(`Message #${channel}`);

// Answers the prompt that is open with `value`.
async function answerPrompt(page: Page, title: string, value: string): Promise<void> {
  const prompt = dialog(page, title);
  await prompt.getByRole('textbox').fill(value, WAIT);
  await prompt.getByRole('textbox').press('Enter', WAIT);
  await expect.poll(() => prompt.count(), WAIT).toBe(0);
}

// A text channel from a category's plus, which offers the category's own kind first.
async function newChannelIn(label: Locator, name: string): Promise<void> {
  await label.getByRole('button', { name: 'New channel' }).click(WAIT);
  const ask = dialog(label.page(), 'New channel');
  await ask.getByRole('radio', { name: 'Text' }).click(WAIT);
  await ask.getByRole('textbox').fill(name, WAIT);
  await ask.getByRole('button', { name: 'Create' }).click(WAIT);
  await expect.poll(() => ask.count(), WAIT).toBe(0);
}

async function serverMenu(page: Page, server: string, item: string): Promise<void> {
  await page.locator('.srv-name').filter({ hasText: server }).click(WAIT);
  await page.getByRole('menuitem', { name: item, exact: true }).click(WAIT);
}

async function submitJoin(page: Page, code: string): Promise<void> {
  const join = dialog(page, 'Add or create a server');
  await join.getByRole('tab', { name: 'Join' }).click(WAIT);
  await join.getByPlaceholder('Invite link or code').fill(code, WAIT);
  await join.getByRole('button', { name: 'Join', exact: true }).last().click(WAIT);
}

async function joinWithCode(page: Page, code: string): Promise<void> {
  await rail(page).getByRole('button', { name: 'Add a server' }).click(WAIT);
  await submitJoin(page, code);
  await expect.poll(() => dialog(page, 'Add or create a server').count(), WAIT).toBe(0);
}

async function typeAndSend(page: Page, channel: string, text: string): Promise<void> {
  await composer(page, channel).fill(text, WAIT);
  await composer(page, channel).press('Enter', WAIT);
}

describe('servers in the browser', () => {
  const env = useServerAndBrowser();

  it('builds a server, lets a second user join by invite, and keeps both in step', async () => {
    const tokenA = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    const tokenB = await userWithToken(env.server, 'bob', 'Bob Builder');
    const contexts: BrowserContext[] = [await env.browser.newContext(), await env.browser.newContext()];
    try {
      const [a, b] = await Promise.all(contexts.map((c) => c.newPage()));
      await openSignedIn(a, env.server, tokenA, ENGLISH);
      await openSignedIn(b, env.server, tokenB, ENGLISH);
      await userCard(a, 'Ada Lovelace').waitFor(WAIT);
      await userCard(b, 'Bob Builder').waitFor(WAIT);

      // A creates the server through the add-server dialog.
      await rail(a).getByRole('button', { name: 'Add a server' }).click(WAIT);
      const add = dialog(a, 'Add or create a server');
      await add.getByPlaceholder('Server name').fill('Engine Room', WAIT);
      await add.getByRole('button', { name: 'Create', exact: true }).last().click(WAIT);
      await expect.poll(() => add.count(), WAIT).toBe(0);
      await rail(a).getByRole('button', { name: 'Engine Room' }).waitFor(WAIT);

      // A category, a text channel in it, and a top-level voice channel.
      await serverMenu(a, 'Engine Room', 'New category');
      await answerPrompt(a, 'New category', 'Projects');
      const projects = a.locator('.cat-toggle').filter({ hasText: 'Projects' });
      const projectsLabel = a.locator('.cat-label').filter({ has: projects });
      await projects.waitFor(WAIT);
      await newChannelIn(projectsLabel, 'analytical');
      await sidebarChannel(a, 'analytical').waitFor(WAIT);
      await expect.poll(() => projectsLabel.locator('.cat-count').textContent(), WAIT).toBe('1');
      await serverMenu(a, 'Engine Room', 'New voice channel (top-level)');
      await answerPrompt(a, 'Channel name', 'lounge');
      await sidebarChannel(a, 'lounge').waitFor(WAIT);

      // The invite dialog gives a link; B pastes it into B's add-server dialog.
      await serverMenu(a, 'Engine Room', 'Create invite');
      const inviteDialog = dialog(a, 'Invite friends');
      const linkField = inviteDialog.getByPlaceholder('Your invite link will appear here');
      await expect.poll(() => linkField.inputValue(), WAIT).toMatch(/[A-Za-z0-9]{3,20}$/);
      const code = (await linkField.inputValue()).split('/').pop() ?? '';
      await inviteDialog.getByRole('button', { name: 'Close' }).click(WAIT);

      await joinWithCode(b, code);
      await rail(b).getByRole('button', { name: 'Engine Room' }).waitFor(WAIT);
      await sidebarChannel(b, 'analytical').waitFor(WAIT);
      await sidebarChannel(b, 'lounge').waitFor(WAIT);

      // What A builds now shows in B's sidebar without a reload.
      await newChannelIn(projectsLabel, 'difference');
      await sidebarChannel(b, 'difference').waitFor(WAIT);
      await projectsLabel.click({ button: 'right', ...WAIT });
      await a.getByRole('menuitem', { name: 'Rename category' }).click(WAIT);
      await answerPrompt(a, 'Rename category', 'Engines');
      await b.locator('.cat-toggle').filter({ hasText: 'Engines' }).waitFor(WAIT);

      // Both in #analytical: messages both ways, and each sees the other typing.
      await sidebarChannel(a, 'analytical').getByRole('button', { name: 'analytical' }).click(WAIT);
      await sidebarChannel(b, 'analytical').getByRole('button', { name: 'analytical' }).click(WAIT);
      await a.locator('.member-panel').getByTitle('Bob Builder').waitFor(WAIT);
      await b.locator('.member-panel').getByTitle('Ada Lovelace').waitFor(WAIT);
      for (const page of [a, b]) {
        await page.locator('.member-panel').getByText('Online — 1').waitFor(WAIT);
        await expect.poll(() => page.locator('.member-panel .mb-row.offline').count(), WAIT).toBe(0);
      }

      await composer(b, 'analytical').pressSequentially('hel', WAIT);
      await a.getByText('Bob Builder is typing…').waitFor(WAIT);
      await composer(b, 'analytical').fill('', WAIT);
      await typeAndSend(b, 'analytical', 'Hello from Bob');
      await a.getByText('Hello from Bob').waitFor(WAIT);
      await composer(a, 'analytical').pressSequentially('wel', WAIT);
      await b.getByText('Ada Lovelace is typing…').waitFor(WAIT);
      await composer(a, 'analytical').fill('', WAIT);
      await typeAndSend(a, 'analytical', 'Welcome aboard');
      await b.getByText('Welcome aboard').waitFor(WAIT);
      await expect.poll(() => a.getByText('Bob Builder is typing…').count(), WAIT).toBe(0);

      // A renames a channel in its settings and deletes one from the sidebar; B's sidebar follows.
      await sidebarChannel(a, 'lounge')
        .getByRole('button', { name: 'lounge' })
        .click({ button: 'right', ...WAIT });
      await a.getByRole('menuitem', { name: 'Edit Channel' }).click(WAIT);
      const channelSettings = dialog(a, 'Channel Settings');
      await channelSettings.getByRole('textbox').first().fill('hangar', WAIT);
      await channelSettings.getByRole('button', { name: 'Save' }).click(WAIT);
      await a.getByText('Channel updated').waitFor(WAIT);
      await sidebarChannel(b, 'hangar').waitFor(WAIT);
      await expect.poll(() => sidebarChannel(b, 'lounge').count(), WAIT).toBe(0);
      await sidebarChannel(a, 'hangar').hover(WAIT);
      await sidebarChannel(a, 'hangar').getByRole('button', { name: 'Delete' }).click(WAIT);
      await dialog(a, 'Delete channel').getByRole('button', { name: 'Delete', exact: true }).click(WAIT);
      await expect.poll(() => sidebarChannel(b, 'hangar').count(), WAIT).toBe(0);
      await expect.poll(() => sidebarChannel(a, 'hangar').count(), WAIT).toBe(0);

      // B views another channel: the channel A posts in is marked unread in B's sidebar.
      await sidebarChannel(b, 'general').getByRole('button', { name: 'general' }).click(WAIT);
      await composer(b, 'general').waitFor(WAIT);
      await typeAndSend(a, 'analytical', 'Are you there?');
      await a.getByText('Are you there?').waitFor(WAIT);
      await expect.poll(() => sidebarChannel(b, 'analytical').getAttribute('class'), WAIT).toMatch(/\bunread\b/);
      await expect.poll(() => sidebarChannel(b, 'analytical').locator('.ch-badge').textContent(), WAIT).toBe('1');
      await sidebarChannel(b, 'analytical').getByRole('button', { name: 'analytical' }).click(WAIT);
      await b.getByText('Are you there?').waitFor(WAIT);
      await expect.poll(() => sidebarChannel(b, 'analytical').getAttribute('class'), WAIT).not.toMatch(/\bunread\b/);

      // B on the home view: the rail marks the server.
      const railDot = rail(b)
        .locator('.srv-slot')
        .filter({ has: b.getByRole('button', { name: 'Engine Room' }) })
        .locator('.unread-dot');
      await rail(b).getByRole('button', { name: 'Home' }).click(WAIT);
      await expect.poll(() => railDot.getAttribute('class'), WAIT).not.toMatch(/\bshow\b/);
      await typeAndSend(a, 'analytical', 'Ping while you are home');
      await expect.poll(() => railDot.getAttribute('class'), WAIT).toMatch(/\bshow\b/);

      // A deletes the channel B has open.
      await rail(b).getByRole('button', { name: 'Engine Room' }).click(WAIT);
      await sidebarChannel(b, 'difference').getByRole('button', { name: 'difference' }).click(WAIT);
      await composer(b, 'difference').waitFor(WAIT);
      await sidebarChannel(a, 'difference').hover(WAIT);
      await sidebarChannel(a, 'difference').getByRole('button', { name: 'Delete' }).click(WAIT);
      await dialog(a, 'Delete channel').getByRole('button', { name: 'Delete', exact: true }).click(WAIT);
      await b.getByText('Pick a channel to view messages.').waitFor(WAIT);

      // A kicks B from the member panel: B's rail drops the server, A's panel drops B.
      await sidebarChannel(a, 'analytical').getByRole('button', { name: 'analytical' }).click(WAIT);
      await a
        .locator('.member-panel')
        .getByTitle('Bob Builder')
        .click({ button: 'right', ...WAIT });
      await a.getByRole('menuitem', { name: 'Kick from server' }).click(WAIT);
      await dialog(a, 'Kick from server').getByRole('button', { name: 'Kick from server' }).click(WAIT);
      await a.getByText('Member kicked from server.').waitFor(WAIT);
      await expect.poll(() => a.locator('.member-panel').getByTitle('Bob Builder').count(), WAIT).toBe(0);
      await expect.poll(() => rail(b).getByRole('button', { name: 'Engine Room' }).count(), WAIT).toBe(0);
      await b.getByText('You were removed from Engine Room.').waitFor(WAIT);

      // Kicked, B may come back with the invite, and finds what changed meanwhile.
      await serverMenu(a, 'Engine Room', 'New text channel (top-level)');
      await answerPrompt(a, 'Channel name', 'annex');
      await sidebarChannel(a, 'annex').waitFor(WAIT);
      await joinWithCode(b, code);
      await rail(b).getByRole('button', { name: 'Engine Room' }).waitFor(WAIT);
      await sidebarChannel(b, 'annex').waitFor(WAIT);

      // Banned, B may not come back.
      await a
        .locator('.member-panel')
        .getByTitle('Bob Builder')
        .click({ button: 'right', ...WAIT });
      await a.getByRole('menuitem', { name: 'Ban from server' }).click(WAIT);
      // One question, which takes the reason as well.
      await dialog(a, 'Ban from server').getByText('Ban Bob Builder from the server?', { exact: true }).waitFor(WAIT);
      await answerPrompt(a, 'Ban from server', 'spam');
      await a.getByText('Member banned.').waitFor(WAIT);
      await expect.poll(() => rail(b).getByRole('button', { name: 'Engine Room' }).count(), WAIT).toBe(0);
      await b.getByText('You were banned from Engine Room.').waitFor(WAIT);
      await rail(b).getByRole('button', { name: 'Add a server' }).click(WAIT);
      await submitJoin(b, code);
      await b.getByText('You are banned from this server.').waitFor(WAIT);
      await expect.poll(() => rail(b).getByRole('button', { name: 'Engine Room' }).count(), WAIT).toBe(0);
    } finally {
      await Promise.all(contexts.map((c) => c.close()));
    }
  });

  it("saves the server's name by itself, says so, and keeps what is typed while a save is on its way", async () => {
    const token = await userWithToken(env.server, 'eve', 'Eve Owner');
    await serverWithChannel(env.server, token, 'Studio');
    const context = await env.browser.newContext();
    try {
      // The rename reaches the service late, so typing goes on while it is on its way.
      await context.routeWebSocket(/\/socket\.io\//, (ws) => {
        const service = ws.connectToServer();
        ws.onMessage((frame) => {
          if (String(frame).includes('"server:update"')) setTimeout(() => service.send(frame), 1_500);
          else service.send(frame);
        });
      });
      const page = await context.newPage();
      await openSignedIn(page, env.server, token, ENGLISH);
      await rail(page).getByRole('button', { name: 'Studio' }).click(WAIT);
      await serverMenu(page, 'Studio', 'Server settings');
      const settings = dialog(page, 'Server settings');
      const name = settings.getByLabel('Server name');
      await name.fill('Studio Two', WAIT);
      await settings.getByText('Saving…').waitFor(WAIT);
      await name.press('End', WAIT);
      await name.pressSequentially(' Plus', WAIT);
      await settings.getByText('Saved automatically').waitFor(WAIT);
      await rail(page).getByRole('button', { name: 'Studio Two Plus' }).waitFor(WAIT);
      expect(await name.inputValue(WAIT)).toBe('Studio Two Plus');
    } finally {
      await context.close();
    }
  });

  it('asks before joining from an invite link in a direct message, and the link itself opens the client', async () => {
    const tokenC = await userWithToken(env.server, 'cleo', 'Cleo Host');
    const tokenD = await userWithToken(env.server, 'dex', 'Dex Guest');
    const socketC = await connectChat(env.server, tokenC);
    let link = '';
    try {
      const created = await request(socketC, 'server:create', { name: 'Gamers', iconUrl: null });
      const serverId = created.serverId;
      const invite = await request(socketC, 'invite:create', { serverId, expiresInDays: 1, maxUses: 0 });
      link = new URL(`/invite/${String(invite.code)}`, env.server.chatUrl).href;
      const dex = (await sessionUser(env.server, tokenD)).id;
      // Not friends: the message still names its author.
      const sent = await request(socketC, 'message:send', { recipientId: dex, content: `come play ${link} tonight` });
      expect(sent).toHaveProperty('message');
    } finally {
      socketC.disconnect();
    }

    const shared = await fetch(link, { redirect: 'manual' });
    expect([shared.status, shared.headers.get('location')]).toEqual([302, `/?invite=${link.split('/').pop()}`]);

    const context = await env.browser.newContext();
    try {
      const page = await context.newPage();
      await openSignedIn(page, env.server, tokenD, ENGLISH);
      await page.locator('.dm-open').filter({ hasText: 'Cleo Host' }).click(WAIT);
      await page.locator('article.msg .name').filter({ hasText: 'Cleo Host' }).waitFor(WAIT);
      await page.getByRole('link', { name: link }).click(WAIT);
      const ask = dialog(page, 'Join Gamers?');
      await ask.getByText('1 members').waitFor(WAIT);
      expect(await rail(page).getByRole('button', { name: 'Gamers' }).count()).toBe(0);
      await ask.getByRole('button', { name: 'Join server' }).click(WAIT);
      await expect.poll(() => ask.count(), WAIT).toBe(0);
      await rail(page).getByRole('button', { name: 'Gamers' }).waitFor(WAIT);
      await page.getByText('Joined the server!').waitFor(WAIT);
      await composer(page, 'general').waitFor(WAIT);
    } finally {
      await context.close();
    }
  });
});
