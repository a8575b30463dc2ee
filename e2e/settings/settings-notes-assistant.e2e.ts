import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { connectChat, request } from '../support/chat-socket';
import { startServer, type RunningServer } from '../support/kavro-server';
import { startModelServer, type RunningModel } from '../support/model-server';
import { openSignedIn, userCard } from '../support/signed-in-page';

// The user settings, notes and the assistant as Ada uses them, with Bob, her friend, watching in
// a browser of his own. The assistant's model is the stand-in model server, a process of its own.

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };
// A 48 × 48 PNG in two colours.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAW0lEQVR4nO3OwQmAQBRDwS1HsAU7smV70QY2R/mHDOT4ILOO69nuvc/t/u4XEBBQHWjqOPVAQEB9oKnj1AMBAfWBpo5TDwQE1AeaOk49EBBQH2jqOPVAQEB1oA9uaL81hogxzAAAAABJRU5ErkJggg==',
  'base64',
);
const picture = (name: string) => ({ name, mimeType: 'image/png', buffer: PICTURE });

const shown = (locator: Locator) => locator.waitFor({ state: 'visible', ...WAIT });
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });

function accentColour(page: Page): Promise<string> {
  return page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
}

describe('settings, notes and the assistant in the browser', () => {
  let model: RunningModel;
  let server: RunningServer;
  let browser: Browser;
  const contexts: BrowserContext[] = [];
  let ada: Page;
  let bob: Page;
  let adaToken: string;

  beforeAll(async () => {
    model = await startModelServer();
    server = await startServer(['--assistant-url', model.url, '--assistant-model', 'tiny-test']);
    browser = await launchBrowser();
    const [tokenA, tokenB] = await Promise.all([
      userWithToken(server, 'ada', 'Ada'),
      userWithToken(server, 'bob', 'Bob'),
    ]);
    adaToken = tokenA;
    const adaId = (await sessionUser(server, tokenA)).id;
    const [a, b] = await Promise.all([connectChat(server, tokenA), connectChat(server, tokenB)]);
    expect(await request(b, 'friend:request', 'ada')).not.toHaveProperty('error');
    expect(await request(a, 'friend:accept', (await sessionUser(server, tokenB)).id)).not.toHaveProperty('error');
    a.disconnect();
    b.disconnect();
    expect(adaId).toBeGreaterThan(0);

    const pages: Page[] = [];
    for (const token of [tokenA, tokenB]) {
      const context = await browser.newContext();
      contexts.push(context);
      const page = await context.newPage();
      await openSignedIn(page, server, token);
      pages.push(page);
    }
    [ada, bob] = pages;
    await Promise.all([shown(userCard(ada, 'Ada')), shown(userCard(bob, 'Bob'))]);
  });

  afterAll(async () => {
    for (const context of contexts) await context.close();
    await browser?.close();
    await server?.stop();
    await model?.stop();
  });

  it('changes the display name, the avatar and the accent colour; Bob sees the name and the picture', async () => {
    await ada.getByRole('button', { name: 'Settings', exact: true }).first().click();
    const settings = dialog(ada, 'Settings');
    await shown(settings);
    await settings.getByRole('button', { name: 'Profile', exact: true }).click();

    const name = settings.getByLabel('Display name');
    await name.fill('Ada Lovelace');
    await shown(settings.getByText('Saved automatically'));
    const bobsFriend = bob.getByRole('region', { name: 'Friends' }).getByText('Ada Lovelace');
    await shown(bobsFriend);

    await settings.locator('input[type=file][accept^="image/png"]').setInputFiles(picture('ada.png'));
    const cropper = ada.getByRole('dialog', { name: 'Crop image' });
    await shown(cropper);
    await cropper.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(() => settings.getByRole('button', { name: 'Upload avatar' }).isEnabled(), POLL).toBe(true);
    // Bob's list draws Ada's new picture from the media route.
    const bobsAvatar = bob.getByRole('region', { name: 'Friends' }).locator('img[src*="/api/media/"]');
    await shown(bobsAvatar.first());

    // Too short for the service's rule: refused, and the saved name stays.
    await name.fill('Al');
    await name.blur();
    await shown(settings.getByText("Couldn't save changes"));
    await shown(ada.getByText('Display name must be 3 to 20 characters.'));

    await settings.getByRole('button', { name: 'Appearance', exact: true }).click();
    await settings.getByRole('button', { name: 'Blue', exact: true }).click();
    await expect.poll(() => accentColour(ada), POLL).toBe('#3b82f6');
    const hex = settings.getByPlaceholder('#ff6b2b');
    await hex.fill('10B981');
    await hex.press('Enter');
    await expect.poll(() => accentColour(ada), POLL).toBe('#10b981');
    await hex.fill('#abcd');
    await hex.press('Enter');
    await shown(ada.getByText('That doesn’t look like a valid HEX color.'));
    expect(await accentColour(ada)).toBe('#10b981');
    await ada.keyboard.press('Escape');
    await expect.poll(() => settings.count(), POLL).toBe(0);
  });

  it('writes a note with a picture and finds both after a reload', async () => {
    await ada.getByRole('button', { name: 'Notes', exact: true }).first().click();
    const notes = dialog(ada, 'Notes');
    await shown(notes);
    await notes.getByRole('button', { name: 'New note' }).click();
    await expect.poll(() => notes.getByPlaceholder('Title').inputValue(), POLL).toBe('New note');
    await notes.getByPlaceholder('Title').fill('Trip');
    await notes.getByPlaceholder('Start writing…').fill('Pack the charger');
    await notes.locator('input[type=file]').setInputFiles(picture('map.png'));
    await shown(notes.getByRole('button', { name: 'Change image' }));
    await shown(notes.getByText('Saved', { exact: true }));
    await ada.keyboard.press('Escape');
    await expect.poll(() => notes.count(), POLL).toBe(0);

    await ada.reload(WAIT);
    await shown(userCard(ada, 'Ada Lovelace'));
    await ada.getByRole('button', { name: 'Notes', exact: true }).first().click();
    await shown(notes.getByText('Pack the charger').first());
    await expect.poll(() => notes.getByPlaceholder('Title').inputValue(), POLL).toBe('Trip');
    await shown(notes.getByRole('button', { name: 'Remove image' }));
    await ada.keyboard.press('Escape');
  });

  it('asks the assistant and sees the answer stream in; a cut answer shows as failed', async () => {
    await ada.getByRole('button', { name: 'Lurix', exact: true }).click();
    const panel = dialog(ada, 'Lurix');
    await shown(panel.getByText("Hi, I'm Lurix."));
    const field = panel.getByPlaceholder('Ask Lurix anything…');
    await field.fill('What is Kavro?');
    await field.press('Enter');
    const answer = panel.locator('.lx-msg--assistant .lx-md').last();
    await expect.poll(() => answer.textContent(), POLL).toBe('You asked: What is Kavro?');
    await shown(panel.getByRole('button', { name: 'Send' }));

    await field.fill('please cut');
    await field.press('Enter');
    const failed = panel.locator('.lx-msg--error').last();
    await shown(failed);
    expect(await failed.textContent()).toContain('Half an answer');

    const sent = await model.requests();
    expect(sent.at(-1)?.body).toMatchObject({
      model: 'tiny-test',
      stream: true,
      messages: [
        { role: 'user', content: 'What is Kavro?' },
        { role: 'assistant', content: 'You asked: What is Kavro?' },
        { role: 'user', content: 'please cut' },
      ],
    });
    await ada.keyboard.press('Escape');

    const history = await fetch(new URL('/api/ai/lurix/history', server.chatUrl), {
      headers: { Authorization: `Bearer ${adaToken}` },
    });
    expect((await history.json()).messages).toEqual([
      { role: 'user', content: 'What is Kavro?' },
      { role: 'assistant', content: 'You asked: What is Kavro?' },
      { role: 'user', content: 'please cut' },
    ]);
  });
});
