import { describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { admin, userWithToken } from '../support/admin';
import { ownerRest } from '../support/bot-owner';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// The notes panel when a note cannot be stored: the service out of reach for saves (the route
// to it is cut in the browser), the note deleted on another device, the main view taken away
// with edits pending. The panel always closes, and nothing typed is lost unless discarded.

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };
const NOTE = /\/api\/notes\/\d+$/;

const shown = (locator: Locator) => locator.waitFor({ state: 'visible', ...WAIT });
const absent = (locator: Locator) => expect.poll(() => locator.count(), POLL).toBe(0);
const notesPanel = (page: Page) => page.getByRole('dialog', { name: 'Notes' });

// Saves of a note fail as with no network; the rest of the service stays reachable.
const cutSaves = (page: Page) =>
  page.route(NOTE, (route) =>
    route.request().method() === 'PUT' ? route.abort('internetdisconnected') : route.fallback(),
  );

describe('notes when a save fails', () => {
  const env = useServerAndBrowser();
  let token = '';

  async function account(): Promise<string> {
    if (!token) token = await userWithToken(env.server, 'ada', 'Ada');
    return token;
  }

  async function signedIn(): Promise<{ context: BrowserContext; page: Page }> {
    await account();
    const context = await env.browser.newContext();
    const page = await context.newPage();
    await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
    await shown(userCard(page, 'Ada'));
    return { context, page };
  }

  async function openNotes(page: Page): Promise<Locator> {
    await page.getByRole('button', { name: 'Notes', exact: true }).first().click(WAIT);
    const notes = notesPanel(page);
    await shown(notes);
    return notes;
  }

  async function storedNotes(): Promise<{ id: number; title: string; content: string }[]> {
    const answer = await ownerRest(env.server, token, 'GET', '/api/notes');
    expect(answer.status).toBe(200);
    return answer.body.notes;
  }

  const stored = (title: string) => async () => (await storedNotes()).find((n) => n.title === title)?.content;

  it("says when a note can't be saved and closes once the user keeps editing, retries or discards", async () => {
    const { context, page } = await signedIn();
    try {
      const notes = await openNotes(page);
      await notes.getByRole('button', { name: 'New note' }).click(WAIT);
      await expect.poll(() => notes.getByPlaceholder('Title').inputValue(), POLL).toBe('New note');
      await notes.getByPlaceholder('Title').fill('Errands');
      await expect.poll(stored('Errands'), POLL).toBe('');

      await cutSaves(page);
      const content = notes.getByPlaceholder('Start writing…');
      await content.fill('Buy milk');
      const failed = notes.getByRole('alert').filter({ hasText: "Couldn't save this note." });
      await shown(failed);
      // Keep editing: the question goes, the note stays open, the next edit is tried again.
      await failed.getByRole('button', { name: 'Keep editing' }).click(WAIT);
      await absent(failed);
      await content.fill('Buy milk and eggs');
      await shown(failed);

      // Closing waits for the answer; a retry that gets through closes the panel.
      await page.keyboard.press('Escape');
      await shown(notes);
      await page.unroute(NOTE);
      await failed.getByRole('button', { name: 'Retry' }).click(WAIT);
      await absent(notes);
      expect(await stored('Errands')()).toBe('Buy milk and eggs');

      // Discarding puts the stored text back and closes; nothing of the discarded edit returns.
      await openNotes(page);
      await cutSaves(page);
      await content.fill('Scratch all that');
      await shown(failed);
      await notes.getByRole('button', { name: 'Close' }).click(WAIT);
      await failed.getByRole('button', { name: 'Discard changes' }).click(WAIT);
      await absent(notes);
      await page.unroute(NOTE);
      await openNotes(page);
      await expect.poll(() => content.inputValue(), POLL).toBe('Buy milk and eggs');
      await page.keyboard.press('Escape');
      await absent(notes);
      expect(await stored('Errands')()).toBe('Buy milk and eggs');
    } finally {
      await context.close();
    }
  });

  it('closes a note deleted on another device with a notice, and deleting one already gone succeeds', async () => {
    await account();
    const made = await Promise.all(
      ['Old list', 'Spare list'].map((title) =>
        ownerRest(env.server, token, 'POST', '/api/notes', { title, content: 'x' }),
      ),
    );
    const { context, page } = await signedIn();
    try {
      const notes = await openNotes(page);
      const item = (title: string) => notes.locator('.np-item').filter({ hasText: title });
      await item('Old list').click(WAIT);
      await expect.poll(() => notes.getByPlaceholder('Title').inputValue(), POLL).toBe('Old list');
      for (const { body } of made) {
        expect((await ownerRest(env.server, token, 'DELETE', `/api/notes/${body.note.id}`)).status).toBe(200);
      }

      await notes.getByPlaceholder('Start writing…').fill('one more line');
      await shown(page.getByText('This note was deleted on another device.'));
      await absent(item('Old list'));
      await expect.poll(() => notes.getByPlaceholder('Title').inputValue(), POLL).not.toBe('Old list');

      await item('Spare list').click(WAIT);
      await notes.locator('.np-foot').getByRole('button', { name: 'Delete', exact: true }).click(WAIT);
      await page.getByRole('dialog').last().getByRole('button', { name: 'Delete', exact: true }).click(WAIT);
      await absent(item('Spare list'));
      expect(await page.getByText("Couldn't delete note.").count()).toBe(0);
      await page.keyboard.press('Escape');
      await absent(notes);
    } finally {
      await context.close();
    }
  });

  it('keeps what was typed when the main view goes away, and stores it at the next opening', async () => {
    await ownerRest(env.server, await account(), 'POST', '/api/notes', { title: 'Packing', content: 'Tent' });
    const { context, page } = await signedIn();
    try {
      const notes = await openNotes(page);
      await notes.locator('.np-item').filter({ hasText: 'Packing' }).click(WAIT);
      await expect.poll(() => notes.getByPlaceholder('Title').inputValue(), POLL).toBe('Packing');
      await cutSaves(page);
      await notes.getByPlaceholder('Start writing…').fill('Tent, stove, map');
      // The account is suspended meanwhile: the main view, and the panel with it, go away.
      await admin(env.server, 'ban', 'ada', 'Checking');
      await shown(page.getByRole('heading', { name: 'Account suspended' }));
      await absent(notes);
      await admin(env.server, 'unban', 'ada');
      await page.close();

      const again = await context.newPage();
      await openSignedIn(again, env.server, await admin(env.server, 'token', 'ada'), { 'kavro.locale': 'en' });
      await shown(userCard(again, 'Ada'));
      const reopened = await openNotes(again);
      await reopened.locator('.np-item').filter({ hasText: 'Packing' }).click(WAIT);
      await expect.poll(() => reopened.getByPlaceholder('Start writing…').inputValue(), POLL).toBe('Tent, stove, map');
      await expect.poll(stored('Packing'), POLL).toBe('Tent, stove, map');
    } finally {
      await context.close();
    }
  });
});
