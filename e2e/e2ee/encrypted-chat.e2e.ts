import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import type { RunningServer } from '../support/kavro-server';
import { networkSwitch } from '../support/network-switch';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// Two users, each in a browser context of their own, go through an encrypted conversation: Bob's
// network is down while Alice's invite arrives and he finds it on his return; he accepts; both
// compare and mark the safety number, write to each other, then delete the conversation with
// the other side's approval. Along the way the service's database never holds a text, and in the
// end neither browser's database holds anything of the conversation.

const WAIT = { timeout: 20_000 };
const EN = { 'kavro.locale': 'en' };
const run = promisify(execFile);

const sidebar = (page: Page) => page.locator('.e2ee-list');
const conversationRow = (page: Page, name: string) => sidebar(page).locator('button.row').filter({ hasText: name });
const messageRow = (page: Page, text: string) => page.locator('.chat [data-message-id]').filter({ hasText: text });
const composer = (page: Page) => page.getByRole('textbox', { name: 'Encrypted message…' });
const cardLine = (page: Page) => page.locator('.user-card .line');

async function write(page: Page, text: string): Promise<void> {
  await composer(page).fill(text);
  await composer(page).press('Enter');
  await messageRow(page, text).waitFor({ state: 'visible', ...WAIT });
}

async function safetyNumber(page: Page): Promise<string> {
  await page.getByRole('button', { name: 'Verify', exact: true }).click();
  const groups = page.getByRole('dialog', { name: 'Verify safety number' }).locator('ol.number li');
  await groups.first().waitFor({ state: 'visible', ...WAIT });
  return (await groups.allTextContents()).join(' ');
}

// One value of the service's database, through the sqlite3 shell.
async function scalar(server: RunningServer, sql: string): Promise<string> {
  const { stdout } = await run('sqlite3', ['-readonly', path.join(server.dataDir, 'kavro.sqlite3'), sql]);
  return stdout.trim();
}

// Every byte the service keeps on disk: the database with its write-ahead log.
function serviceBytes(server: RunningServer): Buffer {
  return Buffer.concat(
    readdirSync(server.dataDir)
      .filter((name) => name.startsWith('kavro.sqlite3'))
      .map((name) => readFileSync(path.join(server.dataDir, name))),
  );
}

// What the browser's "kavro-e2ee" database holds of one conversation: its session and messages.
function localRecords(page: Page, conversationId: number): Promise<{ sessions: number; messages: number }> {
  return page.evaluate(
    (id) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('kavro-e2ee');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction(['sessions', 'messages'], 'readonly');
          const sessions = tx.objectStore('sessions').count(id);
          const messages = tx.objectStore('messages').index('by_conv').count(id);
          tx.oncomplete = () => {
            open.result.close();
            resolve({ sessions: sessions.result, messages: messages.result });
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    conversationId,
  );
}

describe('an encrypted conversation between two browsers', () => {
  const env = useServerAndBrowser();
  let alice: Page;
  let bob: Page;
  let aliceContext: BrowserContext;
  let bobContext: BrowserContext;
  // Keeps Bob online for his friends while his browser's network is down.
  let bobPhone: Socket;
  let bobNetwork: Awaited<ReturnType<typeof networkSwitch>>;
  let conversationId = 0;

  beforeAll(async () => {
    const aliceToken = await userWithToken(env.server, 'alice', 'Alice');
    const bobToken = await userWithToken(env.server, 'bob', 'Bob');
    const aliceId = (await sessionUser(env.server, aliceToken)).id;
    const aliceSocket = await connectChat(env.server, aliceToken);
    bobPhone = await connectChat(env.server, bobToken);
    expect(await request(aliceSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bobPhone, 'friend:accept', aliceId)).not.toHaveProperty('error');
    aliceSocket.disconnect();

    aliceContext = await env.browser.newContext();
    bobContext = await env.browser.newContext();
    for (const context of [aliceContext, bobContext]) context.setDefaultTimeout(WAIT.timeout);
    bobNetwork = await networkSwitch(bobContext);
    alice = await aliceContext.newPage();
    bob = await bobContext.newPage();
    await openSignedIn(alice, env.server, aliceToken, EN);
    await openSignedIn(bob, env.server, bobToken, EN);
    // Each browser has registered its device once its list stands.
    for (const page of [alice, bob]) {
      await sidebar(page).getByText('No E2EE chats yet').waitFor({ state: 'visible', ...WAIT });
    }
  });

  afterAll(async () => {
    bobPhone?.disconnect();
    await aliceContext?.close();
    await bobContext?.close();
  });

  it('brings an invite that arrived while the invitee was offline back on his return', async () => {
    await bobNetwork.cut();
    await expect.poll(() => cardLine(bob).textContent(), WAIT).not.toBe('Online');

    await alice.getByRole('button', { name: 'Start E2EE chat' }).click();
    await alice.getByRole('dialog', { name: 'Start E2EE chat' }).getByRole('button', { name: /Bob/ }).click();
    await alice.getByText('Waiting for the other side', { exact: true }).waitFor({ state: 'visible', ...WAIT });
    conversationId = Number(await scalar(env.server, 'SELECT id FROM e2ee_conversations'));
    expect(conversationId).toBeGreaterThan(0);
    expect(await sidebar(bob).getByText('wants to start an E2EE chat').count()).toBe(0);

    await bobNetwork.restore();
    const card = sidebar(bob).locator('li.invite');
    await card.waitFor({ state: 'visible', ...WAIT });
    expect(await card.textContent()).toContain('Alice');
    await card.getByRole('button', { name: 'Accept' }).click();
    await conversationRow(bob, 'Alice').waitFor({ state: 'visible', ...WAIT });
  });

  it('shows both sides one safety number and marks the chat verified', async () => {
    await composer(alice).waitFor({ state: 'visible', ...WAIT });
    await conversationRow(bob, 'Alice').click();
    await expect.poll(() => alice.locator('.badge.unverified').count(), WAIT).toBe(1);

    const seenByAlice = await safetyNumber(alice);
    const seenByBob = await safetyNumber(bob);
    expect(seenByAlice).toMatch(/^(\d{5} ){11}\d{5}$/);
    expect(seenByBob).toBe(seenByAlice);
    for (const page of [alice, bob]) {
      await page.getByRole('button', { name: 'Mark as verified' }).click();
      await page.getByRole('button', { name: 'Remove verification' }).waitFor({ state: 'visible', ...WAIT });
      await page.keyboard.press('Escape');
      await page.locator('.badge.verified').waitFor({ state: 'visible', ...WAIT });
    }
  });

  it('carries messages both ways and leaves no text at the service', async () => {
    await write(alice, 'the owl flies at midnight');
    await messageRow(bob, 'the owl flies at midnight').waitFor({ state: 'visible', ...WAIT });
    await write(bob, 'and lands at dawn');
    await messageRow(alice, 'and lands at dawn').waitFor({ state: 'visible', ...WAIT });
    await expect.poll(() => alice.locator('.chat .unconfirmed').count(), WAIT).toBe(0);

    expect(await scalar(env.server, `SELECT COUNT(*) FROM e2ee_messages WHERE conversation_id = ${conversationId}`)).toBe('2');
    const stored = serviceBytes(env.server);
    for (const text of ['the owl flies at midnight', 'owl flies', 'and lands at dawn']) {
      expect(stored.includes(Buffer.from(text))).toBe(false);
    }
    expect(await localRecords(alice, conversationId)).toEqual({ sessions: 1, messages: 2 });
  });

  it('deletes the conversation once the other side approves, and both browsers keep nothing of it', async () => {
    await alice.getByRole('button', { name: 'Delete chat' }).click();
    await alice.getByRole('dialog', { name: 'Delete E2EE chat?' }).getByRole('button', { name: 'Delete', exact: true }).click();
    await alice.getByText('Waiting for the other side to approve deletion').waitFor({ state: 'visible', ...WAIT });
    await bob.getByText('The other side wants to delete this chat').waitFor({ state: 'visible', ...WAIT });
    await bob.getByRole('button', { name: 'Approve delete' }).click();

    for (const page of [alice, bob]) {
      await sidebar(page).getByText('No E2EE chats yet').waitFor({ state: 'visible', ...WAIT });
      await expect.poll(() => localRecords(page, conversationId), WAIT).toEqual({ sessions: 0, messages: 0 });
    }
    expect(await scalar(env.server, 'SELECT COUNT(*) FROM e2ee_conversations')).toBe('0');
    expect(await scalar(env.server, 'SELECT COUNT(*) FROM e2ee_messages')).toBe('0');
  });
});
