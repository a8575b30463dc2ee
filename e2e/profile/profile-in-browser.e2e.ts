import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { admin, sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { connectChat, request } from '../support/chat-socket';
import {
  configFile,
  makeCertificate,
  startFixture,
  type FixtureProcess,
  type TestCertificate,
} from '../support/fixture-process';
import { startServer, type RunningServer } from '../support/kavro-server';
import { openSignedIn } from '../support/signed-in-page';

// Emoji, GIFs, the profile card and reports as Alice sees them in a direct chat with Bob: the
// service relays a local GIF provider that speaks TLS with a certificate of the test's own.

const WAIT = { timeout: 15_000 };
const EN = { 'kavro.locale': 'en' };
const GIF_KEY = 'test-gif-key';
// Screenshots for the reviewer, when a folder is named.
const SHOTS = process.env.KAVRO_SHOTS_DIR;

const rows = (page: Page) => page.locator('article.msg');
const rowWith = (page: Page, text: string) => rows(page).filter({ hasText: text });

async function shot(page: Page, name: string): Promise<void> {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

describe('emoji, GIFs, profiles and reports in the browser', () => {
  let certificate: TestCertificate;
  let gifs: FixtureProcess;
  let config: { path: string; remove(): void };
  let server: RunningServer;
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let context: BrowserContext;
  let alice: Page;
  let aliceSocket: Socket;
  let bobSocket: Socket;
  let bobMessageId: number;

  beforeAll(async () => {
    certificate = makeCertificate();
    gifs = await startFixture('gif-provider.mjs', [certificate.cert, certificate.key, GIF_KEY], 'https');
    config = configFile({ gif_provider_url: `${gifs.url}/v2`, gif_provider_key: GIF_KEY });
    server = await startServer(['--config', config.path, '--outbound-ca-file', certificate.cert]);
    browser = await launchBrowser(['--ignore-certificate-errors']);

    const aliceToken = await userWithToken(server, 'alice', 'Alice');
    const bobToken = await userWithToken(server, 'bob', 'Bob');
    const aliceId = (await sessionUser(server, aliceToken)).id;
    aliceSocket = await connectChat(server, aliceToken);
    bobSocket = await connectChat(server, bobToken);
    expect(await request(aliceSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bobSocket, 'friend:accept', aliceId)).not.toHaveProperty('error');
    const sent = await request(bobSocket, 'message:send', {
      recipientId: aliceId,
      content: 'buy cheap followers now',
      replyToId: null,
      mediaIds: [],
    });
    bobMessageId = (sent.message as { id: number }).id;

    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    context.setDefaultTimeout(WAIT.timeout);
    alice = await context.newPage();
    await openSignedIn(alice, server, aliceToken, EN);
    await alice.locator('li.dm-row').filter({ hasText: 'Bob' }).getByRole('button', { name: 'Bob' }).click(WAIT);
    await rowWith(alice, 'buy cheap followers').waitFor(WAIT);
  });

  afterAll(async () => {
    aliceSocket?.disconnect();
    bobSocket?.disconnect();
    await context?.close();
    await browser?.close();
    await server?.stop();
    await gifs?.stop();
    config?.remove();
    certificate?.remove();
  });

  it('picks an emoji into the composer and sends it', async () => {
    await alice.getByRole('button', { name: 'Emoji', exact: true }).click(WAIT);
    const picker = alice.getByRole('dialog', { name: 'Emoji' });
    await expect.poll(() => picker.getByRole('tab').count(), WAIT).toBe(9);
    await picker.getByPlaceholder('Search emoji').fill('food');
    await expect.poll(() => picker.locator('section').count(), WAIT).toBe(1);
    await picker.getByPlaceholder('Search emoji').fill('');
    await shot(alice, 'emoji-picker');
    await picker.getByRole('button', { name: '😀', exact: true }).click(WAIT);
    await alice.keyboard.press('Escape');
    await expect.poll(() => picker.count(), WAIT).toBe(0);

    const field = alice.getByRole('textbox', { name: 'Message Bob' });
    await expect.poll(() => field.inputValue(), WAIT).toBe('😀');
    await field.press('End');
    await field.pressSequentially(' hello');
    await field.press('Enter');
    await expect.poll(() => rowWith(alice, '😀 hello').count(), WAIT).toBe(1);
  });

  it('searches GIFs through the service, stars one and sends it, and the embed keeps its star', async () => {
    await alice.getByRole('button', { name: 'GIFs', exact: true }).click(WAIT);
    const picker = alice.getByRole('dialog', { name: 'GIFs' });
    const cells = picker.locator('.cell');
    await expect.poll(() => cells.count(), WAIT).toBe(6);
    await expect
      .poll(
        () =>
          cells
            .first()
            .locator('img')
            .evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth),
        WAIT,
      )
      .toBe(96);
    await picker.getByPlaceholder('Search GIFs').fill('cats & dogs');
    await expect.poll(() => cells.first().locator('img').getAttribute('alt'), WAIT).toBe('cats & dogs 0');
    await shot(alice, 'gif-picker');

    await cells.first().getByRole('button', { name: 'Favorite' }).click(WAIT);
    await expect.poll(() => cells.first().getByRole('button', { name: 'Unfavorite' }).count(), WAIT).toBe(1);
    const listed = await request(aliceSocket, 'gif:favorites:list', {});
    expect(listed.favorites).toEqual([
      expect.objectContaining({ id: 'cats & dogs-0', title: 'cats & dogs 0', url: `${gifs.url}/media/0.gif` }),
    ]);
    await picker.getByRole('tab', { name: 'Favorites' }).click(WAIT);
    await expect.poll(() => cells.count(), WAIT).toBe(1);

    await cells.first().locator('button.pick').click(WAIT);
    await expect.poll(() => picker.count(), WAIT).toBe(0);
    const embed = rows(alice).locator(`img[src="${gifs.url}/media/0.gif"]`);
    await expect.poll(() => embed.count(), WAIT).toBe(1);
    const star = rows(alice).locator('.card .star');
    await expect.poll(() => star.getAttribute('aria-label'), WAIT).toBe('Unfavorite');
    await star.click(WAIT);
    await expect.poll(() => star.getAttribute('aria-label'), WAIT).toBe('Favorite');
    expect((await request(aliceSocket, 'gif:favorites:list', {})).favorites).toEqual([]);
    await star.click(WAIT);
    await expect.poll(() => star.getAttribute('aria-label'), WAIT).toBe('Unfavorite');
    expect((await request(aliceSocket, 'gif:favorites:list', {})).favorites).toEqual([
      {
        id: `${gifs.url}/media/0.gif`,
        title: '',
        url: `${gifs.url}/media/0.gif`,
        preview: `${gifs.url}/media/0.gif`,
        pageUrl: `${gifs.url}/media/0.gif`,
      },
    ]);
  });

  it("opens Bob's profile card from his message and reports that message once", async () => {
    const bobRow = rowWith(alice, 'buy cheap followers');
    await bobRow.getByRole('button', { name: 'Bob' }).first().click(WAIT);
    const card = alice.getByRole('dialog', { name: 'View profile' });
    await expect.poll(() => card.locator('.name').textContent(), WAIT).toBe('Bob');
    await expect.poll(() => card.locator('.handle').textContent(), WAIT).toContain('@bob');
    await expect.poll(() => card.getByRole('button', { name: 'Report user' }).count(), WAIT).toBe(1);
    await shot(alice, 'profile-card');
    await alice.keyboard.press('Escape');
    await expect.poll(() => card.count(), WAIT).toBe(0);

    const report = async () => {
      await bobRow.click({ button: 'right', ...WAIT });
      await alice.getByRole('menuitem', { name: 'Report message' }).click(WAIT);
      const dialog = alice.getByRole('dialog', { name: 'Report this message' });
      await expect.poll(() => dialog.getByRole('radio').count(), WAIT).toBe(10);
      const submit = dialog.getByRole('button', { name: 'Submit report' });
      expect(await submit.isDisabled()).toBe(true);
      await dialog.getByRole('radio', { name: 'Spam' }).click(WAIT);
      await dialog.getByPlaceholder('Anything that helps us understand the situation…').fill('  bought followers  ');
      await submit.click(WAIT);
      await expect.poll(() => dialog.count(), WAIT).toBe(0);
    };
    await report();
    await expect.poll(() => alice.getByText('Report submitted. Thanks for letting us know.').count(), WAIT).toBe(1);
    await report();
    await expect.poll(() => alice.getByText("You've already reported this — we're on it.").count(), WAIT).toBe(1);

    const listed = await admin(server, 'reports', '--open');
    expect(listed).toContain(`#1 open message_dm ${bobMessageId} spam by alice`);
    expect(listed).toContain('target: "buy cheap followers now"');
    expect(listed).toContain('details: "bought followers"');
    expect(listed).not.toContain('#2');
    expect(server.output()).not.toContain(GIF_KEY);
  });
});
