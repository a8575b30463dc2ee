import { describe, expect, it } from 'vitest';
import { userWithToken } from '../support/admin';
import { serverWithChannel } from '../support/bot-owner';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openChannel, openSignedIn, userCard } from '../support/signed-in-page';

// A webhook post that names a picture of its own choosing: every member's client would load it
// from the poster's host (a tracking pixel on every view). The row shows a picture the chat
// service serves instead, and no member's browser asks that host for anything.

const WAIT = { timeout: 15_000 };
// A 1×1 PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
// The poster's host: loopback, so that nothing leaves this machine even where it is loaded.
const TRACKER = 'https://127.0.0.1:9/pixel.png';

describe("a webhook post's picture", () => {
  const env = useServerAndBrowser();

  it('comes from the chat service, never from the address the poster named', async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    const { channelId } = await serverWithChannel(env.server, token, 'Watch');
    const socket = await connectChat(env.server, token);
    let mediaId: number;
    let address: string;
    try {
      const uploaded = await request(socket, 'media:upload', {
        data: PIXEL,
        mimeType: 'image/png',
        originalName: 'm.png',
      });
      mediaId = uploaded.mediaId as number;
      const created = await request(socket, 'webhook:create', {
        channelId,
        name: 'Monitor',
        avatarUrl: `/api/media/${mediaId}`,
      });
      const webhook = created.webhook as { id: number; token: string };
      address = `${env.server.chatUrl}/api/webhooks/${webhook.id}/${webhook.token}`;
    } finally {
      socket.close();
    }

    const context = await env.browser.newContext();
    try {
      const page = await context.newPage();
      const asked: string[] = [];
      page.on('request', (r) => asked.push(r.url()));
      await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
      await userCard(page, 'Ada Lovelace').waitFor(WAIT);
      await openChannel(page, 'Watch', 'general');

      const posted = await fetch(address, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ content: 'disk at 91%', avatar_url: TRACKER }),
      });
      expect(posted.status).toBe(200);
      const row = page.locator('article.msg').filter({ hasText: 'disk at 91%' });
      await row.waitFor(WAIT);
      expect(await row.locator('.header .name').textContent()).toBe('Monitor');
      const picture = row.locator('img').first();
      const served = new URL(`/api/media/${mediaId}`, env.server.chatUrl).href;
      const shown = () =>
        row.locator('img').evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src')?.split('?')[0]));
      await expect.poll(shown, WAIT).toEqual([served]);
      await expect
        .poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), WAIT)
        .toBe(1);
      expect(asked.filter((url) => url.startsWith('https://127.0.0.1:9/'))).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
