import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';
import {
  composer,
  conversationRow,
  EN,
  friends,
  scalar,
  sidebar,
  testDevice,
  WAIT,
  write,
  type TestDevice,
} from './e2ee-world';

// Alice and Bob know each other's browsers from a first encrypted conversation. Then a device of
// theirs that the other has never seen takes part: the service says it is theirs, and only the
// user can tell whether it is, so it is named before it is used.

describe('a known peer on a device the user has not seen', () => {
  const env = useServerAndBrowser();
  let alice: Page;
  let bob: Page;
  let contexts: BrowserContext[] = [];
  let devices: TestDevice[] = [];
  let accounts: Awaited<ReturnType<typeof friends>>;

  const newestConversation = async () => Number(await scalar(env.server, 'SELECT MAX(id) FROM e2ee_conversations'));

  beforeAll(async () => {
    accounts = await friends(env.server);
    contexts = await Promise.all([1, 2].map(() => env.browser.newContext()));
    for (const context of contexts) context.setDefaultTimeout(WAIT.timeout);
    [alice, bob] = await Promise.all(contexts.map((context) => context.newPage()));
    await openSignedIn(alice, env.server, accounts.alice.token, EN);
    await openSignedIn(bob, env.server, accounts.bob.token, EN);
    await sidebar(bob)
      .getByText('No E2EE chats yet')
      .waitFor({ state: 'visible', ...WAIT });

    await alice.getByRole('button', { name: 'Start E2EE chat' }).click();
    await alice.getByRole('dialog', { name: 'Start E2EE chat' }).getByRole('button', { name: /Bob/ }).click();
    const card = sidebar(bob).locator('li.invite');
    // A first contact is nothing to warn about.
    await card.getByText('wants to start an E2EE chat').waitFor({ state: 'visible', ...WAIT });
    expect(await card.textContent()).not.toContain("haven't seen");
    await card.getByRole('button', { name: 'Accept' }).click();
    await write(alice, 'hello from my browser');
  });

  afterAll(async () => {
    for (const device of devices) device.close();
    for (const context of contexts) await context.close();
  });

  it('says on the invite that it comes from a device the user has not seen the peer use', async () => {
    const phone = await testDevice(env.server, 'alice', 'a11ce-0001');
    devices.push(phone);
    await phone.invite(accounts.bob.id);
    const card = sidebar(bob).locator('li.invite');
    await card.getByText("From a device you haven't seen them use").waitFor({ state: 'visible', ...WAIT });
    expect(await card.textContent()).toContain('Alice');

    // Accepted as shown, the device is trusted: nothing more to answer.
    await card.getByRole('button', { name: 'Accept' }).click();
    await expect.poll(() => conversationRow(bob, 'Alice').count(), WAIT).toBe(2);
    expect(await sidebar(bob).getByText('Trust this device').count()).toBe(0);
  });

  it('holds the chat when the peer answers from a new device, until the user trusts it', async () => {
    const tablet = await testDevice(env.server, 'bob', 'b0b-0001');
    devices.push(tablet);
    await alice.getByRole('button', { name: 'Start E2EE chat' }).click();
    await alice.getByRole('dialog', { name: 'Start E2EE chat' }).getByRole('button', { name: /Bob/ }).click();
    await alice.getByText('Waiting for the other side', { exact: true }).waitFor({ state: 'visible', ...WAIT });
    await tablet.accept(await newestConversation());

    const banner = alice.getByRole('alert').filter({ hasText: 'Bob answered from a new device' });
    await banner.waitFor({ state: 'visible', ...WAIT });
    expect(await composer(alice).isDisabled()).toBe(true);
    await banner.getByRole('button', { name: 'Trust this device' }).click();
    await banner.waitFor({ state: 'hidden', ...WAIT });
    expect(await composer(alice).isEnabled()).toBe(true);
  });
});
