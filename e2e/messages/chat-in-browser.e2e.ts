import { crc32, deflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request, type Ack } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// Direct messaging as two people see it: Alice and Bob, friends, each in a browser context of
// their own, with a chat socket each for set-up through the protocol.

const WAIT = { timeout: 15_000 };
const EN = { 'kavro.locale': 'en' };

// A grey picture of the given size, as a PNG file (RFC 2083): signature, IHDR, one IDAT, IEND.
function png(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const framed = Buffer.alloc(body.length + 8);
    framed.writeUInt32BE(data.length, 0);
    body.copy(framed, 4);
    framed.writeUInt32BE(crc32(body), body.length + 4);
    return framed;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // truecolour
  const line = Buffer.alloc(1 + width * 3, 0x80);
  line[0] = 0; // no filter
  const pixels = Buffer.concat(Array.from({ length: height }, () => line));
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [chunk('IHDR', header), chunk('IDAT', deflateSync(pixels)), chunk('IEND', Buffer.alloc(0))];
  return Buffer.concat([signature, ...chunks]);
}

// Taller than the placeholder a picture has while it loads, so its arrival moves the list.
const PICTURE = { width: 200, height: 300 };

// The rows of the open conversation.
const rows = (page: Page) => page.locator('article.msg');
const rowWith = (page: Page, text: string) => rows(page).filter({ hasText: text });
const composer = (page: Page, partner: string) => page.getByRole('textbox', { name: `Message ${partner}` });
const dmRow = (page: Page, name: string) => page.locator('li.dm-row').filter({ hasText: name });

const distanceFromBottom = (page: Page) =>
  page.locator('.list').evaluate((el) => Math.round(el.scrollHeight - el.scrollTop - el.clientHeight));

async function attachAndSend(page: Page, name: string): Promise<void> {
  const chooser = page.waitForEvent('filechooser', WAIT);
  await page.getByRole('button', { name: 'Attachment' }).click(WAIT);
  const buffer = png(PICTURE.width, PICTURE.height);
  await (await chooser).setFiles({ name, mimeType: 'image/png', buffer });
  await page.getByRole('button', { name: 'Send' }).click(WAIT);
}

async function hoverAction(row: Locator, action: string): Promise<void> {
  await row.hover(WAIT);
  await row.getByRole('button', { name: action, exact: true }).click(WAIT);
}

// Sends through the protocol and waits out the service's rate limit when it answers with one.
async function sendPaced(socket: Socket, recipientId: number, content: string): Promise<void> {
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const ack: Ack = await request(socket, 'message:send', { recipientId, content, replyToId: null, mediaIds: [] });
    if (!ack.error) return;
    if (ack.code !== 'rate_limit' || typeof ack.retryAfterMs !== 'number') throw new Error(ack.error);
    await new Promise((r) => setTimeout(r, (ack.retryAfterMs as number) + 20));
  }
  throw new Error(`could not send ${content}`);
}

describe('direct messages in the browser', () => {
  const env = useServerAndBrowser();
  let aliceId: number;
  let bobId: number;
  let aliceSocket: Socket;
  let bobSocket: Socket;
  let aliceContext: BrowserContext;
  let bobContext: BrowserContext;
  let alice: Page;
  let bob: Page;

  beforeAll(async () => {
    const aliceToken = await userWithToken(env.server, 'alice', 'Alice');
    const bobToken = await userWithToken(env.server, 'bob', 'Bob');
    aliceId = (await sessionUser(env.server, aliceToken)).id;
    bobId = (await sessionUser(env.server, bobToken)).id;
    aliceSocket = await connectChat(env.server, aliceToken);
    bobSocket = await connectChat(env.server, bobToken);
    expect(await request(aliceSocket, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(bobSocket, 'friend:accept', aliceId)).not.toHaveProperty('error');

    aliceContext = await env.browser.newContext();
    bobContext = await env.browser.newContext();
    alice = await aliceContext.newPage();
    bob = await bobContext.newPage();
    for (const context of [aliceContext, bobContext]) context.setDefaultTimeout(WAIT.timeout);
    await openSignedIn(alice, env.server, aliceToken, EN);
    await openSignedIn(bob, env.server, bobToken, EN);
  });

  afterAll(async () => {
    aliceSocket?.disconnect();
    bobSocket?.disconnect();
    await aliceContext?.close();
    await bobContext?.close();
  });

  it('delivers a text and a picture live, counted unread in the list and the rail while Bob is elsewhere', async () => {
    const friendsView = alice.getByRole('region', { name: 'Friends' });
    await friendsView.getByRole('button', { name: 'All' }).click(WAIT);
    const bobRow = friendsView.locator('.row').filter({ hasText: 'Bob' });
    await bobRow.getByRole('button', { name: 'Message', exact: true }).click(WAIT);

    const field = composer(alice, 'Bob');
    await field.fill('hello bob', WAIT);
    await field.press('Enter');
    await expect.poll(() => rowWith(alice, 'hello bob').count(), WAIT).toBe(1);

    await attachAndSend(alice, 'first.png');
    await expect.poll(() => rows(alice).locator('img[alt="first.png"]').count(), WAIT).toBe(1);

    // Bob is on the friends view: the conversation appears with its count, and the rail shows it too.
    await expect.poll(() => dmRow(bob, 'Alice').locator('.badge').textContent(), WAIT).toBe('2');
    await expect.poll(() => bob.getByRole('button', { name: 'Alice · 2' }).count(), WAIT).toBe(1);

    await dmRow(bob, 'Alice').getByRole('button', { name: 'Alice' }).click(WAIT);
    await expect.poll(() => rowWith(bob, 'hello bob').count(), WAIT).toBe(1);
    const picture = (name: string) => rows(bob).locator(`img[alt="${name}"]`);
    const loaded = (name: string) => () =>
      picture(name).evaluate((img: HTMLImageElement) => img.complete && img.naturalHeight);
    await expect.poll(loaded('first.png'), WAIT).toBe(PICTURE.height);
    await expect.poll(() => bob.getByRole('separator', { name: 'New messages' }).count(), WAIT).toBe(1);
    await expect.poll(() => dmRow(bob, 'Alice').locator('.badge').count(), WAIT).toBe(0);
    await expect.poll(() => bob.locator('.rail-dm').count(), WAIT).toBe(0);
    // A picture that loads after the list went down keeps it at the bottom: on opening and live.
    await expect.poll(() => distanceFromBottom(bob), WAIT).toBe(0);
    await attachAndSend(alice, 'second.png');
    await expect.poll(loaded('second.png'), WAIT).toBe(PICTURE.height);
    await expect.poll(() => distanceFromBottom(bob), WAIT).toBe(0);
  });

  it("shows Bob's reply and reaction to Alice live", async () => {
    await hoverAction(rowWith(bob, 'hello bob'), 'Reply');
    const field = composer(bob, 'Alice');
    await field.fill('hi alice', WAIT);
    await field.press('Enter');

    const reply = rowWith(alice, 'hi alice');
    await expect.poll(() => reply.locator('.reply-context').textContent(), WAIT).toContain('hello bob');

    await hoverAction(rowWith(bob, 'hello bob').first(), 'Add reaction');
    const pick = bob.getByRole('menu', { name: 'Add reaction' }).getByRole('menuitem').first();
    const emoji = (await pick.textContent(WAIT))?.trim() ?? '';
    await pick.click(WAIT);

    const chip = rowWith(alice, 'hello bob').first().locator('.chip', { hasText: emoji });
    await expect.poll(() => chip.locator('.count').textContent(), WAIT).toBe('1');
    // Alice did not react herself, so the chip is not hers.
    expect(await chip.getAttribute('class')).not.toMatch(/\bmine\b/);

    // Bob's chip is his; a click takes his reaction back, for both of them.
    const ownChip = rowWith(bob, 'hello bob').first().locator('.chip.mine', { hasText: emoji });
    await ownChip.click(WAIT);
    await expect.poll(() => chip.count(), WAIT).toBe(0);
    await expect.poll(() => ownChip.count(), WAIT).toBe(0);
  });

  it("follows Alice's edit and delete in Bob's view", async () => {
    // Found by id: while it is edited its text stands in a field, not in the row.
    const id = await rows(alice)
      .filter({ hasText: 'hello bob' })
      .filter({ hasNot: alice.locator('.reply-context') })
      .getAttribute('data-message-id', WAIT);
    const original = alice.locator(`article.msg[data-message-id="${id}"]`);
    await hoverAction(original, 'Edit');
    const edit = original.locator('textarea');
    await edit.fill('hello bob, edited', WAIT);
    await edit.press('Enter');

    const edited = rowWith(bob, 'hello bob, edited').filter({ hasNot: bob.locator('.reply-context') });
    await expect.poll(() => edited.textContent(), WAIT).toContain('(edited)');

    const pictureRow = rows(alice).filter({ has: alice.locator('img[alt="first.png"]') });
    await hoverAction(pictureRow, 'Delete');
    await alice.getByRole('dialog').getByRole('button', { name: 'Delete', exact: true }).click(WAIT);
    for (const page of [alice, bob]) {
      await expect.poll(() => rows(page).locator('img[alt="first.png"]').count(), WAIT).toBe(0);
      expect(await rows(page).locator('img[alt="second.png"]').count()).toBe(1);
    }
  });

  it('shows markup and a javascript: link as text and opens nothing', async () => {
    const markup = '<img src=x onerror="window.__hit=1"> <b>bold</b> javascript:window.__hit=2';
    const address = bob.url();
    const events: string[] = [];
    bob.on('dialog', (d) => {
      events.push(`dialog ${d.message()}`);
      void d.dismiss();
    });
    bobContext.on('page', (p) => events.push(`page ${p.url()}`));
    bob.on('framenavigated', (f) => {
      if (f === bob.mainFrame()) events.push(`navigated ${f.url()}`);
    });

    const field = composer(alice, 'Bob');
    await field.fill(markup, WAIT);
    await field.press('Enter');

    for (const page of [alice, bob]) {
      const shown = rowWith(page, '<b>bold</b>').locator('.text');
      await expect.poll(() => shown.textContent(), WAIT).toBe(markup);
      expect(await shown.locator('*').count()).toBe(0);
      expect(await page.locator('img[src="x"], b').count()).toBe(0);
    }
    const row = rowWith(bob, '<b>bold</b>');

    await row.getByText('javascript:window.__hit=2', { exact: false }).click(WAIT);

    // Quoted in a reply, it stays text as well.
    await hoverAction(row, 'Reply');
    const field2 = composer(bob, 'Alice');
    await field2.fill('no markup here', WAIT);
    await field2.press('Enter');
    const quote = rowWith(alice, 'no markup here').locator('.reply-context');
    await expect.poll(() => quote.textContent(), WAIT).toContain(markup);
    expect(await quote.locator('img, b').count()).toBe(0);

    for (const page of [alice, bob]) {
      expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    }
    expect(events).toEqual([]);
    expect(bob.url()).toBe(address);
  });

  it('pages older history in when Bob scrolls up, keeping his place', { timeout: 120_000 }, async () => {
    // Two senders keep each inside the send limit; 60 messages are more than one page. This runs
    // last: the seeding spends the send allowance that the composers would need.
    const seeds = Array.from({ length: 60 }, (_, i) => `seed ${String(i + 1).padStart(2, '0')}`);
    for (const [i, text] of seeds.entries()) {
      await (i % 2 === 0 ? sendPaced(aliceSocket, bobId, text) : sendPaced(bobSocket, aliceId, text));
    }
    // Alice's own sends from her other connection land in her open chat with Bob as well.
    await expect.poll(() => rowWith(alice, 'seed 59').count(), WAIT).toBe(1);
    await expect.poll(() => rowWith(alice, 'seed 60').count(), WAIT).toBe(1);

    // After a reload a push begins Bob's list before he opens the chat; opening it still loads
    // the newest page of history.
    await bob.reload(WAIT);
    await expect.poll(() => dmRow(bob, 'Alice').count(), WAIT).toBe(1);
    await sendPaced(aliceSocket, bobId, 'seed 61');
    await expect.poll(() => dmRow(bob, 'Alice').locator('.badge').textContent(), WAIT).toBe('1');
    await dmRow(bob, 'Alice').getByRole('button', { name: 'Alice' }).click(WAIT);
    await expect.poll(() => rowWith(bob, 'seed 12').count(), WAIT).toBe(1);
    expect(await rows(bob).count()).toBe(50);
    expect(await rowWith(bob, 'seed 61').count()).toBe(1);
    expect(await rowWith(bob, 'seed 11').count()).toBe(0);

    // Scrolled to the top, the older page goes in above and the row that was first stays put.
    const list = bob.locator('.list');
    const topRow = rowWith(bob, 'seed 12');
    const before = await list.evaluate((el) => {
      el.scrollTop = 0;
      const first = el.querySelector('article.msg');
      return first ? first.getBoundingClientRect().top : NaN;
    });
    await expect.poll(() => rows(bob).count(), WAIT).toBe(66);
    await expect.poll(() => bob.getByText('— Beginning of conversation —').count(), WAIT).toBe(1);
    // The older page holds a picture, which grows its row when it has loaded: the place holds.
    const picture = rows(bob).locator('img[alt="second.png"]');
    const loaded = () => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalHeight);
    await expect.poll(loaded, WAIT).toBe(PICTURE.height);
    const moved = async () => Math.abs((await topRow.evaluate((el) => el.getBoundingClientRect().top)) - before);
    await expect.poll(moved, WAIT).toBeLessThan(8);
    for (const text of ['seed 01', 'seed 11', 'hello bob, edited', 'hi alice', '<b>bold</b>']) {
      expect(await rowWith(bob, text).count(), text).toBeGreaterThan(0);
    }
  });
});
