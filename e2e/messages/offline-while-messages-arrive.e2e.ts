import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { networkSwitch } from '../support/network-switch';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// Bob's network drops while Alice sends him two messages; when it comes back his open chat shows
// both, without a reload. Only Bob's browser context goes offline. Then the service stops: Bob's
// client says so, and holds what he writes.

const WAIT = { timeout: 20_000 };
const EN = { 'kavro.locale': 'en' };

const rowWith = (page: Page, text: string) => page.locator('article.msg').filter({ hasText: text });
// The line under the name on the user card: "Online" only while the chat socket is connected.
const cardLine = (page: Page) => page.locator('.user-card .line');
const connectionLine = (page: Page) => cardLine(page).textContent();

describe('while the connection is down', () => {
  const env = useServerAndBrowser();
  let aliceSocket: Socket;
  let bobContext: BrowserContext;
  let bob: Page;
  let bobId: number;
  let bobToken: string;
  let bobNetwork: Awaited<ReturnType<typeof networkSwitch>>;

  const send = async (content: string): Promise<void> => {
    const ack = await request(aliceSocket, 'message:send', {
      recipientId: bobId,
      content,
      replyToId: null,
      mediaIds: [],
    });
    expect(ack).not.toHaveProperty('error');
  };

  beforeAll(async () => {
    const aliceToken = await userWithToken(env.server, 'alice', 'Alice');
    bobToken = await userWithToken(env.server, 'bob', 'Bob');
    const aliceId = (await sessionUser(env.server, aliceToken)).id;
    bobId = (await sessionUser(env.server, bobToken)).id;
    aliceSocket = await connectChat(env.server, aliceToken);
    const bobSocket = await connectChat(env.server, bobToken);
    expect(await request(aliceSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bobSocket, 'friend:accept', aliceId)).not.toHaveProperty('error');
    bobSocket.disconnect();

    bobContext = await env.browser.newContext();
    bobContext.setDefaultTimeout(WAIT.timeout);
    bobNetwork = await networkSwitch(bobContext);
    bob = await bobContext.newPage();
    await openSignedIn(bob, env.server, bobToken, EN);
    await send('before the drop');
    await bob.locator('li.dm-row').filter({ hasText: 'Alice' }).getByRole('button', { name: 'Alice' }).click(WAIT);
    await rowWith(bob, 'before the drop').waitFor({ state: 'visible', ...WAIT });
    await cardLine(bob)
      .filter({ hasText: 'Online' })
      .waitFor({ state: 'visible', ...WAIT });
  });

  afterAll(async () => {
    aliceSocket?.disconnect();
    await bobContext?.close();
  });

  it('shows both in the open chat once the socket reconnects, and the page was never reloaded', async () => {
    await bob.evaluate(() => {
      (window as unknown as { samePage: boolean }).samePage = true;
    });

    await bobNetwork.cut();
    await expect.poll(() => connectionLine(bob), WAIT).not.toBe('Online');

    await send('while away 1');
    await send('while away 2');
    // Nothing can reach Bob now: the service pushed them to a socket that is gone.
    expect(await rowWith(bob, 'while away').count()).toBe(0);

    await bobNetwork.restore();
    await expect.poll(() => connectionLine(bob), WAIT).toBe('Online');
    await expect.poll(() => rowWith(bob, 'while away 1').count(), WAIT).toBe(1);
    await expect.poll(() => rowWith(bob, 'while away 2').count(), WAIT).toBe(1);

    const shown = await bob.locator('article.msg').allTextContents();
    const order = ['before the drop', 'while away 1', 'while away 2'].map((text) =>
      shown.findIndex((t) => t.includes(text)),
    );
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(await bob.evaluate(() => (window as unknown as { samePage?: boolean }).samePage)).toBe(true);
  });

  // Last: the service does not come back.
  it('says so on the user card over a custom status when the service stops, and a send is held whole', async () => {
    const bobSocket = await connectChat(env.server, bobToken);
    expect(await request(bobSocket, 'user:updateStatus', { custom_status: 'Reading' })).not.toHaveProperty('error');
    bobSocket.disconnect();
    await expect.poll(() => connectionLine(bob), WAIT).toBe('Reading');
    const aliceDot = bob.locator('li.dm-row').filter({ hasText: 'Alice' }).locator('[role="img"]');
    expect(await aliceDot.evaluate((dot) => getComputedStyle(dot).filter)).toBe('grayscale(0)');

    await env.server.stop();
    await expect.poll(() => connectionLine(bob), WAIT).toBe('Connection lost. Reconnecting…');
    expect(await aliceDot.evaluate((dot) => getComputedStyle(dot).filter)).toBe('grayscale(1)');

    const field = bob.getByPlaceholder('Message Alice');
    await field.fill('are you still there?', WAIT);
    await field.press('Enter', WAIT);
    const held = bob.getByRole('list', { name: 'Not sent yet' }).getByRole('listitem');
    await held.filter({ hasText: 'are you still there?' }).filter({ hasText: 'Waiting to send' }).waitFor(WAIT);
    expect(await field.inputValue()).toBe('');
  });
});
