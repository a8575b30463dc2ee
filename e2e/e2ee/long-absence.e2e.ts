import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';
import {
  conversationRow,
  EN,
  friends,
  localRecords,
  messageRow,
  sidebar,
  storeCiphertexts,
  testDevice,
  WAIT,
  type TestDevice,
} from './e2ee-world';

// Bob's browser was away while Alice's phone wrote 1,300 messages, more than the ratchet skips
// ahead and many pages of the service's history; one of them came damaged. (The service takes
// 8 messages in 5 seconds from one user, so the test stores the phone's ciphertexts directly.)

const MISSED = 1300;
const DAMAGED = 700;

describe('an encrypted conversation after a long absence', () => {
  const env = useServerAndBrowser();
  let bob: Page;
  let context: BrowserContext;
  let alicePhone: TestDevice;
  let conversationId = 0;

  beforeAll(async () => {
    const accounts = await friends(env.server);
    context = await env.browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    bob = await context.newPage();
    await openSignedIn(bob, env.server, accounts.bob.token, EN);
    await sidebar(bob)
      .getByText('No E2EE chats yet')
      .waitFor({ state: 'visible', ...WAIT });

    alicePhone = await testDevice(env.server, 'alice', 'a11ce-0001');
    conversationId = await alicePhone.invite(accounts.bob.id);
    await sidebar(bob).locator('li.invite').getByRole('button', { name: 'Accept' }).click();
    await conversationRow(bob, 'Alice').waitFor({ state: 'visible', ...WAIT });
    const texts = Array.from({ length: MISSED }, (_, i) => `message ${i + 1}`);
    const sealed = await alicePhone.seal(conversationId, texts);
    sealed[DAMAGED - 1].ciphertext[0] ^= 1;
    storeCiphertexts(env.server, conversationId, alicePhone.deviceId, sealed);
  });

  afterAll(async () => {
    alicePhone?.close();
    await context?.close();
  });

  it('decrypts every message it missed, in order, and says how many could not be', async () => {
    await conversationRow(bob, 'Alice').click();
    await messageRow(bob, `message ${MISSED}`).waitFor({ state: 'visible', timeout: 120_000 });
    await bob.getByText('Messages that could not be decrypted: 1').waitFor({ state: 'visible', ...WAIT });
    // Every message has its place in the list, the damaged one as a marker without text.
    expect(await localRecords(bob, conversationId)).toEqual({ sessions: 1, messages: MISSED });

    // Opened again later, the chat shows the newest page of what this browser holds, and the
    // older ones come back page by page as the list scrolls up.
    await bob.reload();
    await conversationRow(bob, 'Alice').click();
    await messageRow(bob, `message ${MISSED}`).waitFor({ state: 'visible', ...WAIT });
    const texts = bob.locator('.chat [data-message-id] .text');
    expect(await texts.count()).toBeLessThan(MISSED - 1);
    const list = bob.locator('.chat .list');
    const deadline = Date.now() + 60_000;
    while ((await texts.filter({ hasText: /^message 1$/ }).count()) === 0) {
      if (Date.now() > deadline) throw new Error('the oldest message never came back');
      await list.evaluate((element) => element.scrollTo({ top: 0 }));
      await bob.waitForTimeout(200);
    }
    const shown = await texts.allTextContents();
    expect(shown).toHaveLength(MISSED - 1);
    expect(shown.slice(DAMAGED - 2, DAMAGED)).toEqual([`message ${DAMAGED - 1}`, `message ${DAMAGED + 1}`]);
  }, 240_000);
});
