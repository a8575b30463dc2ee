import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// An emoji picked from the picker puts the focus back in the text, with the picker still open.
// Escape then closes the picker, the topmost layer, and nothing under it: the composer keeps its
// reply target and its attachment, the edit box its edit and its text.

const WAIT = { timeout: 15_000 };
const EN = { 'kavro.locale': 'en' };
// A 1×1 PNG.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

const row = (page: Page, text: string) => page.locator('article.msg').filter({ hasText: text });
const emojiPicker = (page: Page) => page.getByRole('dialog', { name: 'Emoji' });

describe('Escape with the emoji picker open', () => {
  const env = useServerAndBrowser();
  let context: BrowserContext;
  let alice: Page;

  beforeAll(async () => {
    const aliceToken = await userWithToken(env.server, 'alice', 'Alice');
    const bobToken = await userWithToken(env.server, 'bob', 'Bob');
    const aliceId = (await sessionUser(env.server, aliceToken)).id;
    const bobId = (await sessionUser(env.server, bobToken)).id;
    const [a, b] = await Promise.all([connectChat(env.server, aliceToken), connectChat(env.server, bobToken)]);
    expect(await request(a, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(b, 'friend:accept', aliceId)).not.toHaveProperty('error');
    for (const [socket, to, content] of [
      [b, aliceId, 'answer me'],
      [a, bobId, 'mine to edit'],
    ] as const) {
      expect(
        await request(socket, 'message:send', { recipientId: to, content, replyToId: null, mediaIds: [] }),
      ).not.toHaveProperty('error');
    }
    a.disconnect();
    b.disconnect();

    context = await env.browser.newContext();
    context.setDefaultTimeout(WAIT.timeout);
    alice = await context.newPage();
    await openSignedIn(alice, env.server, aliceToken, EN);
    await alice.locator('li.dm-row').filter({ hasText: 'Bob' }).getByRole('button', { name: 'Bob' }).click(WAIT);
    await row(alice, 'mine to edit').waitFor(WAIT);
  });

  afterAll(async () => {
    await context?.close();
  });

  it('in the composer closes the picker and keeps the reply target and the attachment', async () => {
    const answered = row(alice, 'answer me');
    await answered.hover(WAIT);
    await answered.getByRole('button', { name: 'Reply' }).click(WAIT);
    await alice.locator('input.chooser').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: PIXEL });
    const pill = alice.getByText('Replying to Bob');
    const tray = alice.getByRole('button', { name: 'Remove', exact: true });
    await pill.waitFor(WAIT);
    await tray.waitFor(WAIT);

    await alice.getByRole('button', { name: 'Emoji', exact: true }).click(WAIT);
    await emojiPicker(alice).getByRole('button', { name: '😀' }).click(WAIT);
    const field = alice.getByPlaceholder('Message Bob');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement), WAIT).toBe(true);
    await field.press('Escape', WAIT);

    await emojiPicker(alice).waitFor({ state: 'detached', ...WAIT });
    expect(await pill.count()).toBe(1);
    expect(await tray.count()).toBe(1);
    expect(await field.inputValue()).toBe('😀');
    // With no picker left, Escape is the composer's again: the reply target goes first.
    await field.press('Escape', WAIT);
    await pill.waitFor({ state: 'detached', ...WAIT });
    expect(await tray.count()).toBe(1);
  });

  it('in the edit box closes the picker and keeps the edit and its text', async () => {
    const mine = row(alice, 'mine to edit');
    await mine.hover(WAIT);
    await mine.getByRole('button', { name: 'Edit' }).click(WAIT);
    // While edited, the row's text is the box's.
    const editor = alice.locator('[data-edit-box]');
    const box = editor.locator('textarea');
    await box.fill('mine, edited ', WAIT);
    await editor.getByRole('button', { name: 'Emoji' }).click(WAIT);
    await emojiPicker(alice).getByRole('button', { name: '👍' }).first().click(WAIT);
    await expect.poll(() => box.evaluate((el) => el === document.activeElement), WAIT).toBe(true);
    await box.press('Escape', WAIT);

    await emojiPicker(alice).waitFor({ state: 'detached', ...WAIT });
    expect(await box.count()).toBe(1);
    expect(await box.inputValue()).toBe('mine, edited 👍');
    await box.press('Escape', WAIT);
    await box.waitFor({ state: 'detached', ...WAIT });
    expect(await row(alice, 'mine to edit').count()).toBe(1);
  });
});
