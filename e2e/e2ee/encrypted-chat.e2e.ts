import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { connectChat } from '../support/chat-socket';
import type { RunningServer } from '../support/kavro-server';
import { networkSwitch } from '../support/network-switch';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';
import {
  cardLine,
  composer,
  conversationRow,
  EN,
  friends,
  localRecords,
  messageRow,
  messageTexts,
  scalar,
  sidebar,
  WAIT,
  write,
} from './e2ee-world';

// Two users, each in a browser context of their own, go through an encrypted conversation: Bob's
// network is down while Alice's invite arrives and he finds it on his return; he accepts; both
// compare and mark the safety number, write to each other, then delete the conversation with
// the other side's approval, which Alice's other browser is not offered. Along the way the
// service's database never holds a text, and in the end neither browser's database holds
// anything of the conversation.

async function safetyNumber(page: Page): Promise<string> {
  await page.getByRole('button', { name: 'Verify', exact: true }).click();
  const groups = page.getByRole('dialog', { name: 'Verify safety number' }).locator('ol.number li');
  await groups.first().waitFor({ state: 'visible', ...WAIT });
  return (await groups.allTextContents()).join(' ');
}

// Every byte the service keeps on disk: the database with its write-ahead log.
function serviceBytes(server: RunningServer): Buffer {
  return Buffer.concat(
    readdirSync(server.dataDir)
      .filter((name) => name.startsWith('kavro.sqlite3'))
      .map((name) => readFileSync(path.join(server.dataDir, name))),
  );
}

describe('an encrypted conversation between two browsers', () => {
  const env = useServerAndBrowser();
  let alice: Page;
  let bob: Page;
  // Another browser of Alice's, where the conversation is bound to the first.
  let aliceLaptop: Page;
  let contexts: BrowserContext[] = [];
  // Keeps Bob online for his friends while his browser's network is down.
  let bobPhone: Socket;
  let bobNetwork: Awaited<ReturnType<typeof networkSwitch>>;
  let conversationId = 0;

  beforeAll(async () => {
    const accounts = await friends(env.server);
    bobPhone = await connectChat(env.server, accounts.bob.token);
    contexts = await Promise.all([1, 2, 3].map(() => env.browser.newContext()));
    for (const context of contexts) context.setDefaultTimeout(WAIT.timeout);
    bobNetwork = await networkSwitch(contexts[1]);
    [alice, bob, aliceLaptop] = await Promise.all(contexts.map((context) => context.newPage()));
    await openSignedIn(alice, env.server, accounts.alice.token, EN);
    await openSignedIn(bob, env.server, accounts.bob.token, EN);
    await openSignedIn(aliceLaptop, env.server, accounts.alice.token, EN);
    // Each browser has registered its device once its list stands.
    for (const page of [alice, bob, aliceLaptop]) {
      await sidebar(page)
        .getByText('No E2EE chats yet')
        .waitFor({ state: 'visible', ...WAIT });
    }
  });

  afterAll(async () => {
    bobPhone?.disconnect();
    for (const context of contexts) await context.close();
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

  it('opens the new chat on both sides empty, inviting a first message', async () => {
    await composer(alice).waitFor({ state: 'visible', ...WAIT });
    await conversationRow(bob, 'Alice').click();
    for (const page of [alice, bob]) {
      await page
        .locator('.chat')
        .getByText('No messages yet — say something!')
        .waitFor({ state: 'visible', ...WAIT });
    }
  });

  it('shows both sides one safety number, marks the chat verified and says so on the verify button', async () => {
    await expect.poll(() => alice.locator('.badge.unverified').count(), WAIT).toBe(1);

    const seenByAlice = await safetyNumber(alice);
    const seenByBob = await safetyNumber(bob);
    expect(seenByAlice).toMatch(/^(\d{5} ){11}\d{5}$/);
    expect(seenByBob).toBe(seenByAlice);
    for (const page of [alice, bob]) {
      const dialog = page.getByRole('dialog', { name: 'Verify safety number' });
      // The number stands clear of the dialog's edges.
      const inset = await dialog.locator('ol.number').evaluate((list) => {
        const box = list.getBoundingClientRect();
        const frame = list.closest('[role="dialog"]')!.getBoundingClientRect();
        return Math.min(box.left - frame.left, frame.right - box.right);
      });
      expect(inset).toBeGreaterThanOrEqual(12);
      await dialog.getByRole('button', { name: 'Mark as verified' }).click();
      await dialog.waitFor({ state: 'hidden', ...WAIT });
      const verified = page.getByRole('button', { name: 'Verified', exact: true });
      await verified.waitFor({ state: 'visible', ...WAIT });
      expect(await verified.getAttribute('title')).toBe('Identity verified');
      expect(await page.locator('.badge.unverified').count()).toBe(0);
    }
  });

  it('carries messages both ways as typed and leaves no text at the service', async () => {
    await write(alice, 'the owl flies at midnight');
    await messageRow(bob, 'the owl flies at midnight').waitFor({ state: 'visible', ...WAIT });
    await write(bob, '  and lands at dawn  ');
    await messageRow(alice, 'and lands at dawn').waitFor({ state: 'visible', ...WAIT });
    expect(await messageTexts(alice)).toEqual(['the owl flies at midnight', '  and lands at dawn  ']);
    await expect.poll(() => alice.locator('.chat .unconfirmed').count(), WAIT).toBe(0);

    expect(
      await scalar(env.server, `SELECT COUNT(*) FROM e2ee_messages WHERE conversation_id = ${conversationId}`),
    ).toBe('2');
    const stored = serviceBytes(env.server);
    for (const text of ['the owl flies at midnight', 'owl flies', 'and lands at dawn']) {
      expect(stored.includes(Buffer.from(text))).toBe(false);
    }
    expect(await localRecords(alice, conversationId)).toEqual({ sessions: 1, messages: 2 });
  });

  it('deletes the conversation once the other side approves, and both browsers keep nothing of it', async () => {
    await alice.getByRole('button', { name: 'Delete chat' }).click();
    await alice
      .getByRole('dialog', { name: 'Delete E2EE chat?' })
      .getByRole('button', { name: 'Delete', exact: true })
      .click();
    await alice.getByText('Waiting for the other side to approve deletion').waitFor({ state: 'visible', ...WAIT });
    await bob.getByText('The other side wants to delete this chat').waitFor({ state: 'visible', ...WAIT });

    // Alice's other browser hears of her request, and is not offered to approve it: the service
    // takes that only from Bob.
    await conversationRow(aliceLaptop, 'Bob')
      .getByText('Deletion pending — peer approval')
      .waitFor({ state: 'visible', ...WAIT });
    await conversationRow(aliceLaptop, 'Bob').click();
    await aliceLaptop.getByText('This chat is bound to another device').waitFor({ state: 'visible', ...WAIT });
    expect(await aliceLaptop.getByRole('button', { name: 'Approve delete' }).count()).toBe(0);
    expect(await aliceLaptop.getByText('The other side wants to delete this chat').count()).toBe(0);

    await bob.getByRole('button', { name: 'Approve delete' }).click();
    for (const page of [alice, bob]) {
      await sidebar(page)
        .getByText('No E2EE chats yet')
        .waitFor({ state: 'visible', ...WAIT });
      await expect.poll(() => localRecords(page, conversationId), WAIT).toEqual({ sessions: 0, messages: 0 });
    }
    await sidebar(aliceLaptop)
      .getByText('No E2EE chats yet')
      .waitFor({ state: 'visible', ...WAIT });
    expect(await scalar(env.server, 'SELECT COUNT(*) FROM e2ee_conversations')).toBe('0');
    expect(await scalar(env.server, 'SELECT COUNT(*) FROM e2ee_messages')).toBe('0');
  });
});
