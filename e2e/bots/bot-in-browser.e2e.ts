import { describe, expect, it } from 'vitest';
import { userWithToken } from '../support/admin';
import { botInServer, ownerRest, serverWithChannel } from '../support/bot-owner';
import { startPingBot } from '../support/bot-process';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openChannel, openSignedIn, userCard } from '../support/signed-in-page';

// A real bot process against a real service: made by its owner over REST, connected through the
// gateway, answering a slash command a user runs in the browser.

const WAIT = { timeout: 15_000 };
const ENGLISH = { 'kavro.locale': 'en' };
const VIEW_CHANNEL = 1 << 11;
const SEND_MESSAGES = 1 << 7;

describe('a bot in the browser', () => {
  const env = useServerAndBrowser();

  it('registers /ping through the gateway and answers it once in the channel', async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    const { serverId, channelId } = await serverWithChannel(env.server, token, 'Bot Lab');
    const bot = await botInServer(env.server, token, serverId, 'Pinger', 'pinger');
    const events = await ownerRest(env.server, token, 'POST', `/api/bots/${bot.id}/event-config`, {
      event_url: null,
      events_enabled: true,
    });
    expect(events.body.event_secret).toEqual(expect.any(String));

    const process = startPingBot(env.server, bot.token);
    const context = await env.browser.newContext();
    try {
      const ready = await process.waitFor((l) => 'ready' in l, 'its ready event');
      expect(ready).toMatchObject({ ready: 'pinger', servers: [serverId], registered: 200 });

      const page = await context.newPage();
      await openSignedIn(page, env.server, token, ENGLISH);
      await userCard(page, 'Ada Lovelace').waitFor(WAIT);
      await openChannel(page, 'Bot Lab', 'general');
      const composer = page.getByPlaceholder('Message #general');

      // The composer offers the command under the slash, and Enter picks it.
      await composer.fill('/pi', WAIT);
      const popup = page.getByRole('listbox', { name: 'Commands' });
      await expect
        .poll(() => popup.getByRole('option').allTextContents(), WAIT)
        .toEqual([expect.stringContaining('/ping')]);
      await composer.press('Enter', WAIT);
      await expect.poll(() => composer.inputValue(), WAIT).toBe('/ping ');
      await composer.pressSequentially('hello', WAIT);
      await composer.press('Enter', WAIT);

      const answer = page.locator('article.msg').filter({ hasText: 'pong: hello' });
      await answer.waitFor(WAIT);
      expect(await answer.locator('.header .name').textContent()).toBe('Pinger');
      expect(await answer.locator('.header .badge').textContent()).toBe('BOT');
      const invoked = await process.waitFor((l) => 'invoked' in l, 'the invocation');
      expect(invoked).toEqual({ invoked: 'ada', answered: 200, again: 404, error: 'interaction_not_found_or_expired' });

      // A prefix command: the bot reads the message and posts its own.
      await composer.fill('!ping', WAIT);
      await composer.press('Enter', WAIT);
      // Ada's "!ping" shows once it is stored, and the bot's "pong" comes after it, not the
      // earlier "pong: hello".
      const messages = page.locator('article.msg');
      const lastTwo = async () => {
        const count = await messages.count();
        if (count < 2) return null;
        const [before, last] = [messages.nth(count - 2), messages.nth(count - 1)];
        return {
          before: (await before.locator('.content > .text').textContent())?.trim(),
          author: await last.locator('.header .name').textContent(),
          text: (await last.locator('.content > .text').textContent())?.trim(),
        };
      };
      await expect.poll(lastTwo, WAIT).toEqual({ before: '!ping', author: 'Pinger', text: 'pong' });
      expect(await process.waitFor((l) => l.posted !== undefined, 'its post')).toEqual({ posted: 200 });
      expect(process.lines.filter((l) => l.seen === channelId && l.content === '!ping')).toHaveLength(1);

      // A channel whose override hides it from the default role is closed to the bot too: what is
      // said there never reaches it, and its post there is refused.
      const socket = await connectChat(env.server, token);
      try {
        const staff = (await request(socket, 'channel:create', { serverId, name: 'staff', type: 'text' }))
          .channelId as number;
        const roles = (await request(socket, 'server:role:list', { serverId })).roles as {
          id: number;
          is_everyone: boolean;
        }[];
        const denied = await request(socket, 'channel:permission:set', {
          serverId,
          channelId: staff,
          targetType: 'role',
          targetId: roles.find((r) => r.is_everyone)!.id,
          allow: '0',
          deny: String(VIEW_CHANNEL | SEND_MESSAGES),
        });
        expect(denied.error).toBeUndefined();
        for (const [channel, content] of [
          [staff, 'staff only'],
          [channelId, 'for everyone'],
        ] as const) {
          const sent = await request(socket, 'channel:message:send', {
            channelId: channel,
            content,
            replyToId: null,
            mediaIds: [],
          });
          expect(sent.error).toBeUndefined();
        }
        await process.waitFor((l) => l.content === 'for everyone', 'the open channel’s message');
        expect(process.lines.filter((l) => l.seen === staff)).toEqual([]);
        process.post(staff, 'let me in');
        expect(await process.waitFor((l) => l.postedTo === staff, 'its post in the closed channel')).toEqual({
          postedTo: staff,
          status: 403,
          error: 'permission_denied',
        });
        process.post(channelId, 'still here');
        expect(await process.waitFor((l) => l.postedTo === channelId, 'its post in the open channel')).toMatchObject({
          status: 200,
        });
        await page.locator('article.msg').filter({ hasText: 'still here' }).waitFor(WAIT);
        expect(process.lines.filter((l) => l.seen === staff)).toEqual([]);
      } finally {
        socket.close();
      }
    } finally {
      await context.close();
      await process.stop();
    }
  });

  it('refuses a bad token at the gateway with "unauthorized"', async () => {
    const process = startPingBot(env.server, 'not-a-token');
    try {
      expect(await process.waitFor((l) => 'refused' in l, 'its refusal')).toEqual({ refused: 'unauthorized' });
    } finally {
      await process.stop();
    }
  });
});
