import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { userWithToken } from '../support/admin';
import { serverWithChannel } from '../support/bot-owner';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openChannel, openSignedIn, userCard } from '../support/signed-in-page';

// A channel webhook posted to from outside the app, by curl, as a CI job would.

const WAIT = { timeout: 15_000 };
const run = promisify(execFile);

// curl's POST of {content} to the webhook's address: the status and the body.
async function curlPost(url: string, content: string): Promise<{ status: number; body: string }> {
  const { stdout } = await run(
    'curl',
    [
      '-sS',
      '-X',
      'POST',
      '-H',
      'Content-Type: application/json',
      '-d',
      JSON.stringify({ content }),
      '-w',
      '\n%{http_code}',
      url,
    ],
    { timeout: 15_000 },
  );
  const split = stdout.lastIndexOf('\n');
  return { status: Number(stdout.slice(split + 1)), body: stdout.slice(0, split) };
}

const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });

// The server settings' webhooks tab.
async function openWebhooksTab(page: Page, serverName: string) {
  await page.locator('.srv-name').filter({ hasText: serverName }).click(WAIT);
  await page.getByRole('menuitem', { name: 'Server settings', exact: true }).click(WAIT);
  const settings = dialog(page, 'Server settings');
  await settings.locator('.tab', { hasText: 'Webhooks' }).click(WAIT);
  return settings;
}

// A webhook's details opened; the address they show, which the tab knows only from its own
// creation or regeneration.
async function addressIn(settings: ReturnType<typeof dialog>, webhookName: string): Promise<string> {
  const field = settings.getByLabel('Webhook URL');
  if ((await field.count()) === 0) {
    await settings
      .getByRole('group', { name: webhookName })
      .getByRole('button', { name: 'Expand details' })
      .click(WAIT);
  }
  await field.waitFor(WAIT);
  return field.inputValue();
}

const anAddress = /\/api\/webhooks\/\d+\/./;

describe('a webhook', () => {
  const env = useServerAndBrowser();

  it('made in the server settings posts what curl sends under its name and badge; reopened, its address was shown once and a new token ends the old one', async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    await serverWithChannel(env.server, token, 'Builds');
    const context = await env.browser.newContext();
    try {
      const page = await context.newPage();
      await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
      await userCard(page, 'Ada Lovelace').waitFor(WAIT);
      await openChannel(page, 'Builds', 'general');

      // The owner makes the webhook in the webhooks tab, for the first text channel (#general).
      let settings = await openWebhooksTab(page, 'Builds');
      await settings.getByLabel('Webhook name').fill('Deploys', WAIT);
      await settings.getByRole('button', { name: 'Create', exact: true }).click(WAIT);
      await settings.getByRole('group', { name: 'Deploys' }).waitFor(WAIT);
      const first = await addressIn(settings, 'Deploys');
      expect(first).toMatch(anAddress);
      expect(first.slice(0, first.indexOf('/api/webhooks/'))).toBe(new URL(env.server.chatUrl).origin);
      await settings.getByRole('button', { name: 'Close' }).first().click(WAIT);

      const posted = await curlPost(first, 'build 42 passed');
      expect(posted.status).toBe(200);
      expect(JSON.parse(posted.body)).toMatchObject({ content: 'build 42 passed' });
      const row = page.locator('article.msg').filter({ hasText: 'build 42 passed' });
      await row.waitFor(WAIT);
      expect(await row.locator('.header .name').textContent()).toBe('Deploys');
      expect(await row.locator('.header .badge').textContent()).toBe('APP');

      // Reopened, the tab no longer knows the address and says it was shown once, with a new
      // token offered in its place: the old address is refused, the new one posts.
      settings = await openWebhooksTab(page, 'Builds');
      const card = settings.getByRole('group', { name: 'Deploys' });
      await card.getByRole('button', { name: 'Expand details' }).click(WAIT);
      await card.getByText('This URL is shown only once, when it is made.', { exact: false }).waitFor(WAIT);
      expect(await settings.getByLabel('Webhook URL').count()).toBe(0);
      expect(await card.getByRole('button', { name: 'Copy', exact: true }).count()).toBe(0);
      await card.getByRole('button', { name: 'Regenerate token' }).click(WAIT);
      await page.getByRole('dialog').last().getByRole('button', { name: 'Confirm', exact: true }).click(WAIT);
      await expect.poll(() => settings.getByLabel('Webhook URL').inputValue(), WAIT).toMatch(anAddress);
      const renewed = await addressIn(settings, 'Deploys');
      expect(renewed).not.toBe(first);
      await settings.getByRole('button', { name: 'Close' }).first().click(WAIT);

      const refused = await curlPost(first, 'from the old address');
      expect(refused.status).toBe(404);
      expect(JSON.parse(refused.body)).toEqual({ error: 'unknown_webhook' });
      expect((await curlPost(renewed, 'from the new address')).status).toBe(200);
      await page.locator('article.msg').filter({ hasText: 'from the new address' }).waitFor(WAIT);
      expect(await page.locator('article.msg').filter({ hasText: 'from the old address' }).count()).toBe(0);
    } finally {
      await context.close();
    }
  });
});
