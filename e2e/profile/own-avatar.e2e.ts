import { describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { userWithToken } from '../support/admin';
import { serverWithChannel } from '../support/bot-owner';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openChannel, openSignedIn, userCard } from '../support/signed-in-page';

// A new avatar of one's own shows at once wherever this client draws one: in one's own messages
// and in the server's member list, not only in the user card.

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };
// A 48 × 48 PNG in two colours.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAW0lEQVR4nO3OwQmAQBRDwS1HsAU7smV70QY2R/mHDOT4ILOO69nuvc/t/u4XEBBQHWjqOPVAQEB9oKnj1AMBAfWBpo5TDwQE1AeaOk49EBBQH2jqOPVAQEB1oA9uaL81hogxzAAAAABJRU5ErkJggg==',
  'base64',
);

const pictureIn = (place: Locator) => place.locator('img[src*="/api/media/"]');

describe("one's own avatar", () => {
  const env = useServerAndBrowser();

  it('shows a new avatar in my own messages and in the member list without a reload', async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
    await serverWithChannel(env.server, token, 'Studio');
    const context = await env.browser.newContext();
    try {
      const page = await context.newPage();
      await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
      await userCard(page, 'Ada Lovelace').waitFor(WAIT);
      await openChannel(page, 'Studio', 'general');
      const composer = page.getByPlaceholder('Message #general');
      await composer.fill('Hello, Studio', WAIT);
      await composer.press('Enter', WAIT);
      const message = page.locator('article.msg').filter({ hasText: 'Hello, Studio' });
      const member = page.locator('.member-panel').getByTitle('Ada Lovelace');
      await message.waitFor(WAIT);
      await member.waitFor(WAIT);
      expect(await pictureIn(message).count()).toBe(0);

      await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
      const settings = page.getByRole('dialog', { name: 'Settings' });
      await settings.getByRole('button', { name: 'Profile', exact: true }).click(WAIT);
      await settings
        .locator('input[type=file][accept^="image/png"]')
        .setInputFiles({ name: 'ada.png', mimeType: 'image/png', buffer: PICTURE });
      await page.getByRole('dialog', { name: 'Crop image' }).getByRole('button', { name: 'Apply' }).click(WAIT);
      await pictureIn(userCard(page, 'Ada Lovelace')).waitFor(WAIT);
      await page.keyboard.press('Escape');

      const card = await pictureIn(userCard(page, 'Ada Lovelace')).getAttribute('src', WAIT);
      await expect.poll(() => pictureIn(message).count(), POLL).toBe(1);
      await expect.poll(() => pictureIn(member).count(), POLL).toBe(1);
      expect([await pictureIn(message).getAttribute('src'), await pictureIn(member).getAttribute('src')]).toEqual([
        card,
        card,
      ]);
    } finally {
      await context.close();
    }
  });
});
