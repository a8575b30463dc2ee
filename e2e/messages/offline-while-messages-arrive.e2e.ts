import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page, WebSocketRoute } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// Bob's network drops while Alice sends him two messages; when it comes back his open chat shows
// both, without a reload. Only Bob's browser context goes offline: its socket connections run
// through a route that the test can cut, and while the context is offline no new one gets through,
// neither as a WebSocket nor as long-polling.

const WAIT = { timeout: 20_000 };
const EN = { 'kavro.locale': 'en' };

const rowWith = (page: Page, text: string) => page.locator('article.msg').filter({ hasText: text });
// The line under the name on the user card: "Online" only while the chat socket is connected.
const cardLine = (page: Page) => page.locator('.user-card .line');
const connectionLine = (page: Page) => cardLine(page).textContent();

describe('messages that arrive while the network is down', () => {
  const env = useServerAndBrowser();
  let aliceSocket: Socket;
  let bobContext: BrowserContext;
  let bob: Page;
  let bobId: number;
  let offline = false;
  const bobSockets: WebSocketRoute[] = [];

  const send = async (content: string): Promise<void> => {
    const ack = await request(aliceSocket, 'message:send', { recipientId: bobId, content, replyToId: null, mediaIds: [] });
    expect(ack).not.toHaveProperty('error');
  };

  beforeAll(async () => {
    const aliceToken = await userWithToken(env.server, 'alice', 'Alice');
    const bobToken = await userWithToken(env.server, 'bob', 'Bob');
    const aliceId = (await sessionUser(env.server, aliceToken)).id;
    bobId = (await sessionUser(env.server, bobToken)).id;
    aliceSocket = await connectChat(env.server, aliceToken);
    const bobSocket = await connectChat(env.server, bobToken);
    expect(await request(aliceSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bobSocket, 'friend:accept', aliceId)).not.toHaveProperty('error');
    bobSocket.disconnect();

    bobContext = await env.browser.newContext();
    bobContext.setDefaultTimeout(WAIT.timeout);
    await bobContext.routeWebSocket(/\/socket\.io\//, (ws) => {
      if (offline) {
        ws.close();
        return;
      }
      bobSockets.push(ws);
      ws.connectToServer();
    });
    bob = await bobContext.newPage();
    await openSignedIn(bob, env.server, bobToken, EN);
    await send('before the drop');
    await bob.locator('li.dm-row').filter({ hasText: 'Alice' }).getByRole('button', { name: 'Alice' }).click(WAIT);
    await rowWith(bob, 'before the drop').waitFor({ state: 'visible', ...WAIT });
    await cardLine(bob).filter({ hasText: 'Online' }).waitFor({ state: 'visible', ...WAIT });
  });

  afterAll(async () => {
    aliceSocket?.disconnect();
    await bobContext?.close();
  });

  it('shows both in the open chat once the socket reconnects, and the page was never reloaded', async () => {
    await bob.evaluate(() => {
      (window as unknown as { samePage: boolean }).samePage = true;
    });

    offline = true;
    await bobContext.setOffline(true);
    for (const ws of bobSockets.splice(0)) await ws.close();
    await expect.poll(() => connectionLine(bob), WAIT).not.toBe('Online');

    await send('while away 1');
    await send('while away 2');
    // Nothing can reach Bob now: the service pushed them to a socket that is gone.
    expect(await rowWith(bob, 'while away').count()).toBe(0);

    offline = false;
    await bobContext.setOffline(false);
    await expect.poll(() => connectionLine(bob), WAIT).toBe('Online');
    await expect.poll(() => rowWith(bob, 'while away 1').count(), WAIT).toBe(1);
    await expect.poll(() => rowWith(bob, 'while away 2').count(), WAIT).toBe(1);

    const shown = await bob.locator('article.msg').allTextContents();
    const order = ['before the drop', 'while away 1', 'while away 2'].map((text) => shown.findIndex((t) => t.includes(text)));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(await bob.evaluate(() => (window as unknown as { samePage?: boolean }).samePage)).toBe(true);
  });
});
