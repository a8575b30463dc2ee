import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { botInServer, serverWithChannel } from '../support/bot-owner';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// What notifies Ada: an "@everyone" of an announcement webhook and a mention by a bot, like any
// member's; and a direct message from Bob, whose chat she opened last, while a server is shown.
// The page's sounds and desktop notifications are recorded where they leave the client.

const WAIT = { timeout: 15_000 };
const EN = { 'kavro.locale': 'en' };
// The message sound lasts 0.55 s; the others are shorter or longer.
const MESSAGE_SOUND = 0.55;

// Records each sound started and each desktop notification shown, in the page.
function recordAlerts(): void {
  const win = window as unknown as { played: number[]; notified: string[] };
  win.played = [];
  win.notified = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (this: AudioBufferSourceNode, ...args: [number?, number?, number?]) {
    win.played.push(Math.round((this.buffer?.duration ?? 0) * 100) / 100);
    return start.apply(this, args);
  };
  class RecordedNotification {
    static permission = 'granted';
    static requestPermission = () => Promise.resolve('granted');
    onclick: (() => void) | null = null;
    constructor(title: string, options?: { body?: string }) {
      win.notified.push(`${title} | ${options?.body ?? ''}`);
    }
    close(): void {}
  }
  Object.defineProperty(window, 'Notification', { value: RecordedNotification, configurable: true });
}

const alerts = (page: Page) =>
  page.evaluate(() => {
    const win = window as unknown as { played: number[]; notified: string[] };
    return { played: [...win.played], notified: [...win.notified] };
  });

describe('notifications', () => {
  const env = useServerAndBrowser();
  let context: BrowserContext;
  let ada: Page;
  let bob: Socket;
  let adaId: number;
  let channelId: number;
  let botToken: string;
  let hookUrl: string;

  beforeAll(async () => {
    const adaToken = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    const bobToken = await userWithToken(env.server, 'bob', 'Bob');
    adaId = (await sessionUser(env.server, adaToken)).id;
    const made = await serverWithChannel(env.server, adaToken, 'Newsroom');
    channelId = made.channelId;
    botToken = (await botInServer(env.server, adaToken, made.serverId, 'Herald', 'herald')).token;
    const adaSocket = await connectChat(env.server, adaToken);
    bob = await connectChat(env.server, bobToken);
    expect(await request(adaSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bob, 'friend:accept', adaId)).not.toHaveProperty('error');
    const hook = (await request(adaSocket, 'webhook:create', { channelId, name: 'Announcements', avatarUrl: null }))
      .webhook as { id: number; token: string };
    hookUrl = new URL(`/api/webhooks/${hook.id}/${hook.token}`, env.server.chatUrl).href;
    expect(
      await request(bob, 'message:send', { recipientId: adaId, content: 'first', replyToId: null, mediaIds: [] }),
    ).not.toHaveProperty('error');
    adaSocket.disconnect();

    context = await env.browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    await context.addInitScript(recordAlerts);
    ada = await context.newPage();
    await openSignedIn(ada, env.server, adaToken, EN);
    await userCard(ada, 'Ada Lovelace').waitFor(WAIT);
  });

  afterAll(async () => {
    bob?.disconnect();
    await context?.close();
  });

  it('notifies an "@everyone" of a webhook and a mention by a bot, with their names', async () => {
    // Away from the window, on the home view: the channel is not shown.
    await ada.evaluate(() => window.dispatchEvent(new Event('blur')));
    const posted = await fetch(hookUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: '@everyone we ship today' }),
    });
    expect(posted.status).toBe(200);
    // The channel is named as far as the client knows the server's channels; the author always.
    await expect
      .poll(async () => (await alerts(ada)).notified, WAIT)
      .toEqual([expect.stringMatching(/^Announcements • #.+ \| @everyone we ship today$/)]);

    // One notification per channel each 1.5 s.
    await ada.waitForTimeout(1_600);
    const said = await fetch(new URL(`/api/bot-api/channels/${channelId}/messages`, env.server.chatUrl), {
      method: 'POST',
      headers: { Authorization: `Bot ${botToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: 'thanks @ada' }),
    });
    expect(said.status).toBe(200);
    await expect
      .poll(async () => (await alerts(ada)).notified, WAIT)
      .toEqual([
        expect.stringMatching(/^Announcements • #.+ \| @everyone we ship today$/),
        expect.stringMatching(/^Herald • #.+ \| thanks @ada$/),
      ]);
    expect((await alerts(ada)).played.filter((d) => d === MESSAGE_SOUND)).toHaveLength(2);
  });

  it('sounds for a direct message from the partner of the chat opened last while a server is shown', async () => {
    await ada.evaluate(() => window.dispatchEvent(new Event('focus')));
    await ada.locator('li.dm-row').filter({ hasText: 'Bob' }).getByRole('button', { name: 'Bob' }).click(WAIT);
    await ada.locator('article.msg').filter({ hasText: 'first' }).waitFor(WAIT);
    await ada.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Newsroom' }).click(WAIT);
    await ada
      .getByText('Pick a channel to view messages.')
      .or(ada.getByPlaceholder('Message #general'))
      .first()
      .waitFor(WAIT);
    const before = await alerts(ada);

    expect(
      await request(bob, 'message:send', {
        recipientId: adaId,
        content: 'are you there?',
        replyToId: null,
        mediaIds: [],
      }),
    ).not.toHaveProperty('error');
    // The window has the focus: the sound, and no pop-up.
    await expect
      .poll(async () => (await alerts(ada)).played.slice(before.played.length), WAIT)
      .toEqual([MESSAGE_SOUND]);
    expect((await alerts(ada)).notified).toEqual(before.notified);
  });
});
