import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { networkSwitch } from '../support/network-switch';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';
import {
  cardLine,
  composer,
  conversationRow,
  EN,
  execSql,
  friends,
  localRecords,
  messageRow,
  messageTexts,
  scalar,
  sidebar,
  WAIT,
  write,
} from './e2ee-world';

// How the messages of an encrypted conversation get through when the network does not: Bob is
// away while Alice writes, an acknowledgement of the service never reaches Alice, and the
// service refuses a message.

// Alice's sockets through a route that can lose the service's answer to her next encrypted
// message, as a connection that drops right after the service took it would.
async function answerLoser(context: BrowserContext) {
  let armed = false;
  let lost = 0;
  await context.routeWebSocket(/\/socket\.io\//, (page) => {
    const service = page.connectToServer();
    let sendId: string | null = null;
    page.onMessage((frame) => {
      // A binary event: "45" attachments "-" id, then the event's name.
      const send = typeof frame === 'string' ? /^45\d+-(\d+)\["e2ee:message:send"/.exec(frame) : null;
      if (armed && send) sendId = send[1];
      service.send(frame);
    });
    service.onMessage((frame) => {
      if (sendId !== null && typeof frame === 'string' && frame.startsWith(`43${sendId}[`)) {
        armed = false;
        sendId = null;
        lost += 1;
        return;
      }
      page.send(frame);
    });
  });
  return {
    loseNextAnswer: () => (armed = true),
    lost: () => lost,
  };
}

// How many answers to its history requests the page has received.
function historyAnswers(page: Page): () => number {
  let answered = 0;
  page.on('websocket', (ws) => {
    const asked = new Set<string>();
    ws.on('framesent', ({ payload }) => {
      const id = typeof payload === 'string' ? /^42(\d+)\["e2ee:message:history"/.exec(payload)?.[1] : undefined;
      if (id) asked.add(id);
    });
    ws.on('framereceived', ({ payload }) => {
      // A text or binary acknowledgement: "43" id, or "46" attachments "-" id.
      const id = typeof payload === 'string' ? /^4(?:3|6\d+-)(\d+)\[/.exec(payload)?.[1] : undefined;
      if (id && asked.delete(id)) answered += 1;
    });
  });
  return () => answered;
}

// The texts of the open chat once they stopped changing.
async function settledTexts(page: Page): Promise<string[]> {
  let last = await messageTexts(page);
  for (let round = 0; round < 20; round += 1) {
    await page.waitForTimeout(250);
    const now = await messageTexts(page);
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

describe('delivery of encrypted messages', () => {
  const env = useServerAndBrowser();
  let alice: Page;
  let bob: Page;
  let contexts: BrowserContext[] = [];
  let bobNetwork: Awaited<ReturnType<typeof networkSwitch>>;
  let aliceAnswers: Awaited<ReturnType<typeof answerLoser>>;
  let bobHistoryAnswers: () => number;
  // What went wrong on Bob's page: a list holding a message twice fails to render.
  const bobErrors: string[] = [];
  let conversationId = 0;

  beforeAll(async () => {
    const accounts = await friends(env.server);
    contexts = await Promise.all([1, 2].map(() => env.browser.newContext()));
    for (const context of contexts) context.setDefaultTimeout(WAIT.timeout);
    aliceAnswers = await answerLoser(contexts[0]);
    bobNetwork = await networkSwitch(contexts[1]);
    [alice, bob] = await Promise.all(contexts.map((context) => context.newPage()));
    bobHistoryAnswers = historyAnswers(bob);
    bob.on('pageerror', (error) => bobErrors.push(String(error)));
    await openSignedIn(alice, env.server, accounts.alice.token, EN);
    await openSignedIn(bob, env.server, accounts.bob.token, EN);
    await sidebar(bob)
      .getByText('No E2EE chats yet')
      .waitFor({ state: 'visible', ...WAIT });

    await alice.getByRole('button', { name: 'Start E2EE chat' }).click();
    await alice.getByRole('dialog', { name: 'Start E2EE chat' }).getByRole('button', { name: /Bob/ }).click();
    await sidebar(bob).locator('li.invite').getByRole('button', { name: 'Accept' }).click();
    await composer(alice).waitFor({ state: 'visible', ...WAIT });
    conversationId = Number(await scalar(env.server, 'SELECT id FROM e2ee_conversations'));
  });

  afterAll(async () => {
    for (const context of contexts) await context.close();
  });

  // Bob has not opened the chat yet: the message pushed after his return is stored before the
  // two he fetches on opening it, and the list keeps the service's order whenever it is fetched.
  it('shows what arrived while the reader was away once each, in the order it was written', async () => {
    await bobNetwork.cut();
    await expect.poll(() => cardLine(bob).textContent(), WAIT).not.toBe('Online');
    await write(alice, 'first');
    await write(alice, 'second');
    await bobNetwork.restore();
    await expect.poll(() => cardLine(bob).textContent(), WAIT).toBe('Online');
    // The service stamps messages in seconds: this one is written in a later second, as most are.
    const lastSecond = Number(await scalar(env.server, 'SELECT MAX(sent_at) FROM e2ee_messages'));
    await expect.poll(() => Date.now() / 1000, WAIT).toBeGreaterThanOrEqual(lastSecond + 1);
    await write(alice, 'third');
    await expect.poll(() => localRecords(bob, conversationId), WAIT).toEqual({ sessions: 1, messages: 1 });

    await conversationRow(bob, 'Alice').click();
    await messageRow(bob, 'third').waitFor({ state: 'visible', ...WAIT });
    expect(await settledTexts(bob)).toEqual(['first', 'second', 'third']);
    expect(await localRecords(bob, conversationId)).toEqual({ sessions: 1, messages: 3 });
    expect(bobErrors).toEqual([]);

    // A reconnection fetches the newest page of the open chat again.
    const answered = bobHistoryAnswers();
    await bobNetwork.cut();
    await bobNetwork.restore();
    await expect.poll(bobHistoryAnswers, WAIT).toBeGreaterThan(answered);
    expect(await settledTexts(bob)).toEqual(['first', 'second', 'third']);
    expect(bobErrors).toEqual([]);
  });

  it('confirms an own message whose acknowledgement was lost once the service says it has it', async () => {
    aliceAnswers.loseNextAnswer();
    await write(alice, 'did you get this?');
    await messageRow(bob, 'did you get this?').waitFor({ state: 'visible', ...WAIT });
    await expect.poll(() => alice.locator('.chat .unconfirmed').count(), WAIT).toBe(0);
    expect(aliceAnswers.lost()).toBe(1);
    expect(await messageTexts(alice)).toEqual(['first', 'second', 'third', 'did you get this?']);
  });

  it('shows a refused message in the line above the composer and gives its text back', async () => {
    // The service no longer takes messages in this conversation, and the client has not heard.
    execSql(env.server, `UPDATE e2ee_conversations SET status = 'delete_pending' WHERE id = ${conversationId};`);
    await composer(alice).fill('not now');
    await composer(alice).press('Enter');
    const line = alice.locator('.chat [role="alert"]').filter({ hasText: 'not_active' });
    await line.waitFor({ state: 'visible', ...WAIT });
    expect(await composer(alice).inputValue()).toBe('not now');
    expect(await messageRow(alice, 'not now').count()).toBe(0);

    execSql(env.server, `UPDATE e2ee_conversations SET status = 'active' WHERE id = ${conversationId};`);
    await composer(alice).press('Enter');
    await messageRow(bob, 'not now').waitFor({ state: 'visible', ...WAIT });
    await expect.poll(() => line.count(), WAIT).toBe(0);
  });
});
