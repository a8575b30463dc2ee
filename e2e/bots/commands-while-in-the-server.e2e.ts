import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { userWithToken } from '../support/admin';
import { ownerRest, serverWithChannel } from '../support/bot-owner';
import type { RunningServer } from '../support/kavro-server';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openChannel, openSignedIn, userCard } from '../support/signed-in-page';

// Slash commands that bots register while the user has the server open show up without leaving
// it; and a bot whose events are off says, in its row and in the docs, which switch makes a
// gateway bot hear its commands.

const WAIT = { timeout: 15_000 };
const EN = { 'kavro.locale': 'en' };

async function newBot(server: RunningServer, token: string, name: string, username: string) {
  const created = await ownerRest(server, token, 'POST', '/api/bots', { name, username });
  expect(created.status).toBe(201);
  return created.body.bot as { id: number; token: string };
}

async function registerCommands(server: RunningServer, botToken: string, names: string[]): Promise<void> {
  const response = await fetch(new URL('/api/bot-api/commands', server.chatUrl), {
    method: 'PUT',
    headers: { Authorization: `Bot ${botToken}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ commands: names.map((name) => ({ name, description: `the ${name} command` })) }),
  });
  expect(response.status).toBe(200);
}

describe('slash commands of bots that come while the server is open', () => {
  const env = useServerAndBrowser();
  let context: BrowserContext;
  let page: Page;
  let token: string;
  let serverId: number;

  // The commands the popup offers for a lone slash, typed afresh.
  const offered = async (): Promise<string[]> => {
    const composer = page.getByPlaceholder('Message #general');
    await composer.fill('', WAIT);
    await composer.pressSequentially('/', WAIT);
    const options = page.getByRole('listbox', { name: 'Commands' }).getByRole('option');
    return (await options.allTextContents()).map((text) => /\/[a-z0-9_-]+/.exec(text)?.[0] ?? text);
  };

  beforeAll(async () => {
    token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    ({ serverId } = await serverWithChannel(env.server, token, 'Bot Lab'));
    context = await env.browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    page = await context.newPage();
    await openSignedIn(page, env.server, token, EN);
    await userCard(page, 'Ada Lovelace').waitFor(WAIT);
    await openChannel(page, 'Bot Lab', 'general');
  });

  afterAll(async () => {
    await context?.close();
  });

  it('offers the commands of a bot added to the open server', async () => {
    const roller = await newBot(env.server, token, 'Roller', 'roller');
    await registerCommands(env.server, roller.token, ['roll']);
    const added = await ownerRest(env.server, token, 'POST', `/api/bots/${roller.id}/add-to-server`, { serverId });
    expect(added.status).toBe(200);
    await expect.poll(offered, WAIT).toEqual(['/roll']);
  });

  it('offers a command that a bot of the server registers meanwhile, once the slash is typed again', async () => {
    const forecaster = await newBot(env.server, token, 'Forecaster', 'forecaster');
    expect(
      (await ownerRest(env.server, token, 'POST', `/api/bots/${forecaster.id}/add-to-server`, { serverId })).status,
    ).toBe(200);
    await expect.poll(offered, WAIT).toEqual(['/roll']);
    await registerCommands(env.server, forecaster.token, ['weather']);
    await expect.poll(offered, WAIT).toEqual(['/roll', '/weather']);
  });

  it('says in the bot row and in the docs that "Enable events" lets a gateway bot hear commands', async () => {
    await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByRole('button', { name: 'Developer', exact: true }).click(WAIT);
    const row = settings.locator('.bp-item').filter({ hasText: 'Roller' });
    const note = row.getByText('Events are off', { exact: false });
    await note.waitFor(WAIT);
    expect(await note.textContent()).toContain('Enable events');

    await row.getByRole('button', { name: 'Manage servers' }).click(WAIT);
    await row.getByLabel('Enable events').check(WAIT);
    await row.getByRole('button', { name: 'Save' }).click(WAIT);
    await note.waitFor({ state: 'detached', ...WAIT });
    // The first enabling shows the signing secret once.
    const secret = page.getByRole('dialog', { name: 'Your signing secret' });
    await secret.waitFor(WAIT);
    await page.keyboard.press('Escape');
    await secret.waitFor({ state: 'detached', ...WAIT });

    await settings.getByRole('button', { name: 'Bot API' }).click(WAIT);
    const gateway = settings.getByRole('button', { name: 'Gateway (WebSocket)' });
    await gateway.click(WAIT);
    const gatewayText = settings
      .locator('.section')
      .filter({ has: page.getByRole('button', { name: 'Gateway (WebSocket)' }) })
      .locator('.sec-body');
    await expect.poll(() => gatewayText.textContent(), WAIT).toContain('only while “Enable events” is on');
  });
});
