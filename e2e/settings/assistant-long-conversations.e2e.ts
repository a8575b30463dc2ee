import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { startServer, type RunningServer } from '../support/kavro-server';
import { startModelServer, type RunningModel } from '../support/model-server';
import { openSignedIn, userCard } from '../support/signed-in-page';

// The assistant in conversations longer than one question may carry (more entries than the
// service takes, an answer longer than an entry may be), and with a model that refuses request
// fields it does not know, as OpenAI's own endpoint does (the stand-in, asked "strictly").

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };
const run = promisify(execFile);
// What the chat service takes in one question.
const MAX_ENTRIES = 200;
const MAX_ENTRY_LENGTH = 32_000;

type Turn = { role: string; content: string };

describe('long conversations with the assistant', () => {
  let model: RunningModel;
  let server: RunningServer;
  let browser: Browser;
  let context: BrowserContext;
  let token = '';

  beforeAll(async () => {
    model = await startModelServer();
    server = await startServer(['--assistant-url', model.url, '--assistant-model', 'tiny-test']);
    browser = await launchBrowser();
    token = await userWithToken(server, 'ada', 'Ada');
  });

  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
    await model?.stop();
  });

  // A fresh page on the stored conversation, with the assistant open.
  async function assistant(): Promise<Page> {
    await context?.close();
    context = await browser.newContext();
    const page = await context.newPage();
    await openSignedIn(page, server, token, { 'kavro.locale': 'en' });
    await userCard(page, 'Ada').waitFor(WAIT);
    await page.getByRole('button', { name: 'Lurix', exact: true }).click(WAIT);
    return page;
  }

  // Asks, and answers with the text of the answer once it has finished.
  async function ask(page: Page, question: string): Promise<string> {
    const panel = page.getByRole('dialog', { name: 'Lurix' });
    const field = panel.getByPlaceholder('Ask Lurix anything…');
    const answers = panel.locator('.lx-msg--assistant');
    const before = await answers.count();
    await field.fill(question, WAIT);
    await field.press('Enter', WAIT);
    await expect.poll(() => answers.count(), POLL).toBe(before + 1);
    await panel.getByRole('button', { name: 'Send' }).waitFor(WAIT);
    const answer = answers.last();
    if (await answer.evaluate((el) => el.classList.contains('lx-msg--error')))
      return `failed: ${await answer.textContent()}`;
    return (await answer.locator('.lx-md').textContent()) ?? '';
  }

  const lastSent = async () => (await model.requests()).at(-1)?.body as { messages: Turn[] } & Record<string, unknown>;

  it('is answered by a model that refuses fields it does not know, thinking being off', async () => {
    const page = await assistant();
    expect(await ask(page, 'Answer strictly: what is Kavro?')).toBe('You asked: Answer strictly: what is Kavro?');
    expect(await lastSent()).not.toHaveProperty('chat_template_kwargs');
  });

  it('goes on after an answer longer than one entry may be, sending its beginning', async () => {
    const page = await assistant();
    const long = await ask(page, 'a long one, please');
    expect(long.length).toBeGreaterThan(MAX_ENTRY_LENGTH);
    expect(await ask(page, 'Thanks')).toBe('You asked: Thanks');
    const sent = (await lastSent()).messages;
    expect(sent.slice(-3).map((m) => [m.role, m.content.length])).toEqual([
      ['user', 'a long one, please'.length],
      ['assistant', MAX_ENTRY_LENGTH],
      ['user', 'Thanks'.length],
    ]);
    expect(long.startsWith(sent.at(-2)!.content)).toBe(true);
  });

  it('goes on after more exchanges than one question may carry, sending the newest', async () => {
    // 120 earlier exchanges in the stored conversation, as after months of use.
    const adaId = (await sessionUser(server, token)).id;
    const rows = Array.from(
      { length: 120 },
      (_, i) => `(${adaId}, 'user', 'question ${i}', 0), (${adaId}, 'assistant', 'answer ${i}', 0)`,
    );
    const sql = `INSERT INTO assistant_messages (user_id, role, content, created_at) VALUES ${rows.join(', ')};`;
    await run('sqlite3', ['-cmd', '.timeout 5000', path.join(server.dataDir, 'kavro.sqlite3'), sql]);

    const page = await assistant();
    await page.getByRole('dialog', { name: 'Lurix' }).getByText('answer 119', { exact: true }).waitFor(WAIT);
    expect(await ask(page, 'And now?')).toBe('You asked: And now?');
    const sent = (await lastSent()).messages;
    expect(sent.length).toBeLessThanOrEqual(MAX_ENTRIES);
    expect(sent[0].role).toBe('user');
    expect(sent.slice(-3)).toEqual([
      { role: 'user', content: 'question 119' },
      { role: 'assistant', content: 'answer 119' },
      { role: 'user', content: 'And now?' },
    ]);
    expect(sent.length).toBeGreaterThan(MAX_ENTRIES - 2);
  });
});
