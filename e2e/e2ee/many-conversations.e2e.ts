import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';
import { cardLine, EN, friends, sidebar, testDevice, WAIT, type TestDevice } from './e2ee-world';

// Alice has 12 encrypted conversations with Bob, begun on her phone and his: 8 she started, whose
// rows carry both of Bob's keys, and 4 he started. Her browser lists them all on one socket.

describe('a browser with many encrypted conversations', () => {
  const env = useServerAndBrowser();
  let context: BrowserContext;
  let alice: Page;
  let phones: TestDevice[] = [];
  // Every chat socket the page opened, and how many of them closed.
  const sockets = { opened: 0, closed: 0 };

  beforeAll(async () => {
    const accounts = await friends(env.server);
    const alicePhone = await testDevice(env.server, 'alice', 'a11ce-0001');
    const bobPhone = await testDevice(env.server, 'bob', 'b0b-0001');
    phones = [alicePhone, bobPhone];
    // The service takes 10 invites a minute from one user.
    for (let i = 0; i < 8; i += 1) await bobPhone.accept(await alicePhone.invite(accounts.bob.id));
    for (let i = 0; i < 4; i += 1) await alicePhone.accept(await bobPhone.invite(accounts.alice.id));

    context = await env.browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    alice = await context.newPage();
    const chatPort = new URL(env.server.chatUrl).port;
    alice.on('websocket', (ws) => {
      if (new URL(ws.url()).port !== chatPort) return;
      sockets.opened += 1;
      ws.on('close', () => (sockets.closed += 1));
    });
    await openSignedIn(alice, env.server, accounts.alice.token, EN);
  });

  afterAll(async () => {
    for (const phone of phones) phone.close();
    await context?.close();
  });

  it('lists all 12 and keeps its one connection', async () => {
    const rows = sidebar(alice).locator('button.row');
    await expect.poll(() => rows.count(), WAIT).toBe(12);
    await expect.poll(() => cardLine(alice).textContent(), WAIT).toBe('Online');
    // Long enough for a dropped socket to have come back and dropped again.
    await alice.waitForTimeout(3_000);
    expect(await rows.count()).toBe(12);
    expect(sockets).toEqual({ opened: 1, closed: 0 });
  });
});
