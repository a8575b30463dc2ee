import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// A chat on a machine too busy to read the clock twice within one millisecond: in Alice's page
// every read of the clock finds it at least a millisecond on. Bob answers over the protocol.

const WAIT = { timeout: 15_000 };
const EN = { 'kavro.locale': 'en' };

const rowWith = (page: Page, text: string) => page.locator('article.msg').filter({ hasText: text });

describe('a direct chat on a busy machine', () => {
  const env = useServerAndBrowser();
  let aliceId: number;
  let bobSocket: Socket;
  let context: BrowserContext;
  let alice: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    const aliceToken = await userWithToken(env.server, 'alice', 'Alice');
    const bobToken = await userWithToken(env.server, 'bob', 'Bob');
    aliceId = (await sessionUser(env.server, aliceToken)).id;
    bobSocket = await connectChat(env.server, bobToken);
    const first = await request(bobSocket, 'message:send', {
      recipientId: aliceId,
      content: 'are you there?',
      replyToId: null,
      mediaIds: [],
    });
    expect(first).not.toHaveProperty('error');

    context = await env.browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    await context.addInitScript(() => {
      const realNow = Date.now;
      let last = 0;
      Date.now = () => (last = Math.max(realNow(), last + 1));
    });
    alice = await context.newPage();
    alice.on('pageerror', (error) => pageErrors.push(error.message));
    await openSignedIn(alice, env.server, aliceToken, EN);
  });

  afterAll(async () => {
    bobSocket?.disconnect();
    await context?.close();
  });

  it('opens, sends and shows the answer live, with no error on the page', async () => {
    await alice.locator('li.dm-row').filter({ hasText: 'Bob' }).getByRole('button', { name: 'Bob' }).click(WAIT);
    await expect.poll(() => rowWith(alice, 'are you there?').count(), WAIT).toBe(1);

    const field = alice.getByRole('textbox', { name: 'Message Bob' });
    await field.fill('here I am', WAIT);
    await field.press('Enter');
    await expect.poll(() => rowWith(alice, 'here I am').count(), WAIT).toBe(1);
    await expect.poll(() => field.inputValue(), WAIT).toBe('');

    const answer = await request(bobSocket, 'message:send', {
      recipientId: aliceId,
      content: 'good',
      replyToId: null,
      mediaIds: [],
    });
    expect(answer).not.toHaveProperty('error');
    await expect.poll(() => rowWith(alice, 'good').count(), WAIT).toBe(1);
    expect(pageErrors).toEqual([]);
  });
});
