import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { connectChat, request } from '../support/chat-socket';
import { sameAddresses, startServer, type RunningServer } from '../support/kavro-server';
import { networkSwitch } from '../support/network-switch';
import { openSignedIn } from '../support/signed-in-page';

// The chat service stops for ten seconds while Alice writes to Bob: her client says that the
// connection is lost and being retried, stops claiming Bob is online, and holds what she sends.
// When the service is back on the same addresses and data, each message is in the chat once,
// whole, and nothing else was sent. Then the network fails just after the service stored a
// message, before its answer came: the client sends it again, and the service keeps one.

const WAIT = { timeout: 20_000 };
const STOPPED_MS = 10_000;
const EN = { 'kavro.locale': 'en' };

const cardLine = (page: Page) => page.locator('.user-card .line');
const rowsWith = (page: Page, text: string) =>
  page.locator('article.msg .content > .text').filter({ hasText: new RegExp(`^\\s*${text}\\s*$`) });
const held = (page: Page) => page.getByRole('list', { name: 'Not sent yet' }).getByRole('listitem');
const lostNotice = (page: Page) => page.getByRole('status').filter({ hasText: 'Connection lost. Reconnecting…' });

describe('while the chat service is stopped', () => {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'kavro-e2e-stopped-'));
  let server: RunningServer;
  let browser: Browser;
  let context: BrowserContext;
  let alice: Page;
  let aliceId: number;
  let bobToken: string;
  // Bob stays connected until the service stops, so that Alice sees him online.
  let bobSocket: Awaited<ReturnType<typeof connectChat>> | undefined;
  let network: Awaited<ReturnType<typeof networkSwitch>>;
  let stoppedAt = 0;

  // Bob's side of the conversation, as the service stored it.
  const storedTexts = async (): Promise<string[]> => {
    const bob = await connectChat(server, bobToken);
    try {
      const history = await request(bob, 'messages:history', { recipientId: aliceId, limit: 50 });
      return (history.messages as { content: string }[]).map((m) => m.content);
    } finally {
      bob.disconnect();
    }
  };

  beforeAll(async () => {
    server = await startServer([], dataDir);
    const aliceToken = await userWithToken(server, 'alice', 'Alice');
    bobToken = await userWithToken(server, 'bob', 'Bob');
    aliceId = (await sessionUser(server, aliceToken)).id;
    const bobId = (await sessionUser(server, bobToken)).id;
    const bob = await connectChat(server, bobToken);
    bobSocket = bob;
    const aliceSocket = await connectChat(server, aliceToken);
    expect(await request(aliceSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bob, 'friend:accept', aliceId)).not.toHaveProperty('error');
    const hello = await request(bob, 'message:send', {
      recipientId: aliceId,
      content: 'hello',
      replyToId: null,
      mediaIds: [],
    });
    expect(hello).not.toHaveProperty('error');
    aliceSocket.disconnect();
    expect(bobId).toBeGreaterThan(0);

    browser = await launchBrowser();
    context = await browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    network = await networkSwitch(context);
    alice = await context.newPage();
    await openSignedIn(alice, server, aliceToken, EN);
    await alice.locator('li.dm-row').filter({ hasText: 'Bob' }).getByRole('button', { name: 'Bob' }).click(WAIT);
    await rowsWith(alice, 'hello').waitFor(WAIT);
    await cardLine(alice).filter({ hasText: 'Online' }).waitFor(WAIT);
    await alice.locator('.head .subtitle').filter({ hasText: 'Online' }).waitFor(WAIT);
  });

  afterAll(async () => {
    bobSocket?.disconnect();
    await context?.close();
    await browser?.close();
    await server?.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it('says in the user card and above the composer that the connection is lost and being retried', async () => {
    await server.stop();
    stoppedAt = Date.now();

    await expect.poll(() => cardLine(alice).textContent(), WAIT).toBe('Connection lost. Reconnecting…');
    // The whole sentence shows: nothing of it is cut off.
    expect(
      await cardLine(alice).evaluate(
        (line) => line.scrollWidth <= line.clientWidth && line.scrollHeight <= line.clientHeight,
      ),
    ).toBe(true);
    await lostNotice(alice).waitFor(WAIT);
    // Nobody's presence is known now: the header stops saying "Online" and the dots grey out.
    expect(await alice.locator('.head .subtitle').textContent()).toBe('Status unknown');
    const dot = alice.locator('li.dm-row').filter({ hasText: 'Bob' }).locator('[role="img"]');
    expect(await dot.evaluate((d) => getComputedStyle(d).filter)).toBe('grayscale(1)');
  });

  it('holds two messages sent meanwhile and stores each once, whole, when the service is back', async () => {
    const field = alice.getByPlaceholder('Message Bob');
    for (const text of ['sent while offline 1', 'sent while offline 2']) {
      await field.fill(text, WAIT);
      await field.press('Enter', WAIT);
      // The box is free for the next message; the sent one waits on its own.
      await expect.poll(() => field.inputValue(), WAIT).toBe('');
    }
    await expect
      .poll(() => held(alice).allTextContents(), WAIT)
      .toEqual([expect.stringContaining('sent while offline 1'), expect.stringContaining('sent while offline 2')]);
    // Nothing is put in the conversation before the service has it.
    expect(await rowsWith(alice, 'sent while offline \\d').count()).toBe(0);

    await new Promise((resolve) => setTimeout(resolve, Math.max(0, stoppedAt + STOPPED_MS - Date.now())));
    server = await startServer(sameAddresses(server), dataDir);

    await expect.poll(() => cardLine(alice).textContent(), { timeout: 30_000 }).toBe('Online');
    await expect.poll(() => held(alice).count(), WAIT).toBe(0);
    expect(await rowsWith(alice, 'sent while offline 1').count()).toBe(1);
    expect(await rowsWith(alice, 'sent while offline 2').count()).toBe(1);
    expect(await lostNotice(alice).count()).toBe(0);
    expect(await storedTexts()).toEqual(['hello', 'sent while offline 1', 'sent while offline 2']);
  });

  it('sends a message again when its answer was lost, and the service keeps it once', async () => {
    const field = alice.getByPlaceholder('Message Bob');
    network.loseNextAnswer('message:send');
    await field.fill('the answer got lost', WAIT);
    await field.press('Enter', WAIT);

    // The service has it, the client cannot know: it waits, whole, to be sent again.
    await expect
      .poll(() => held(alice).allTextContents(), WAIT)
      .toEqual([expect.stringContaining('the answer got lost')]);
    await expect.poll(() => cardLine(alice).textContent(), WAIT).toBe('Connection lost. Reconnecting…');
    await network.restore();

    await expect.poll(() => held(alice).count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => rowsWith(alice, 'the answer got lost').count(), WAIT).toBe(1);
    expect(await field.inputValue()).toBe('');
    // Sent twice under one id, stored once.
    const sends = network.sent.filter(
      (frame) => frame.includes('"message:send"') && frame.includes('the answer got lost'),
    );
    expect(sends).toHaveLength(2);
    const ids = sends.map((frame) => /"clientMessageId":"([^"]+)"/.exec(frame)?.[1]);
    expect(ids[0]).toEqual(expect.any(String));
    expect(ids[1]).toBe(ids[0]);
    expect((await storedTexts()).filter((text) => text === 'the answer got lost')).toHaveLength(1);
  });
});
