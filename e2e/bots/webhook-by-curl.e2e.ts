import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { userWithToken } from '../support/admin';
import { serverWithChannel } from '../support/bot-owner';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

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

async function openChannel(page: Page, serverName: string, channel: string): Promise<void> {
  await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: serverName }).click(WAIT);
  await page
    .locator('.ch-row')
    .filter({ has: page.getByTitle(channel, { exact: true }) })
    .click(WAIT);
}

describe('a webhook', () => {
  const env = useServerAndBrowser();

  it('posts what curl sends under its name and badge, and its old address stops working on regeneration', async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    const { channelId } = await serverWithChannel(env.server, token, 'Builds');
    const socket = await connectChat(env.server, token);
    const context = await env.browser.newContext();
    try {
      const created = await request(socket, 'webhook:create', { channelId, name: 'Deploys', avatarUrl: null });
      const webhook = created.webhook as { id: number; token: string };
      const address = (secret: string) => `${env.server.chatUrl}/api/webhooks/${webhook.id}/${secret}`;

      const page = await context.newPage();
      await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
      await userCard(page, 'Ada Lovelace').waitFor(WAIT);
      await openChannel(page, 'Builds', 'general');

      const posted = await curlPost(address(webhook.token), 'build 42 passed');
      expect(posted.status).toBe(200);
      expect(JSON.parse(posted.body)).toMatchObject({ webhook_id: webhook.id, content: 'build 42 passed' });
      const row = page.locator('article.msg').filter({ hasText: 'build 42 passed' });
      await row.waitFor(WAIT);
      expect(await row.locator('.header .name').textContent()).toBe('Deploys');
      expect(await row.locator('.header .badge').textContent()).toBe('APP');

      const renewed = (await request(socket, 'webhook:regenerate', { webhookId: webhook.id })).webhook as {
        token: string;
      };
      expect(renewed.token).not.toBe(webhook.token);
      const refused = await curlPost(address(webhook.token), 'from the old address');
      expect(refused.status).toBe(404);
      expect(JSON.parse(refused.body)).toEqual({ error: 'unknown_webhook' });
      expect((await curlPost(address(renewed.token), 'from the new address')).status).toBe(200);
      await page.locator('article.msg').filter({ hasText: 'from the new address' }).waitFor(WAIT);
      expect(await page.locator('article.msg').filter({ hasText: 'from the old address' }).count()).toBe(0);
    } finally {
      socket.close();
      await context.close();
    }
  });
});
