import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { admin, userWithToken } from '../support/admin';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn } from '../support/signed-in-page';

// The service raises the minimum client version while a signed-in page is open: the page shows
// the forced-update screen without a reload, and the interface comes back once the minimum is
// lowered again. The page asks again when its window gains focus (and every minute).

const WAIT = { timeout: 20_000 };
const shots = process.env.KAVRO_SHOTS_DIR;

const heading = (page: Page) => page.getByRole('heading', { name: 'Update required' });
const refocus = (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

describe('the version guard', () => {
  const env = useServerAndBrowser();
  let page: Page;

  beforeAll(async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada');
    page = await env.browser.newPage({ viewport: { width: 1200, height: 800 } });
    await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
    await page.locator('.user-card').filter({ hasText: 'Ada' }).waitFor(WAIT);
  });

  afterAll(async () => {
    await page?.close();
  });

  it('shows the forced-update screen once the minimum rises, without a reload', async () => {
    await page.evaluate(() => {
      (window as unknown as { samePage: boolean }).samePage = true;
    });
    await admin(env.server, 'version', 'set', '--minimum', '9.0.0', '--latest', '9.1.0');
    await expect.poll(async () => (await refocus(page), heading(page).count()), WAIT).toBe(1);
    const screen = page.locator('.session-card');
    expect(await screen.textContent()).toContain('Latest version is 9.1.0');
    expect(await screen.locator('dd').allTextContents()).toEqual(['v1.53.0', 'v9.0.0', 'v9.1.0']);
    await expect.poll(() => page.getByRole('button', { name: 'Reload page' }).count(), WAIT).toBe(1);
    expect(await page.locator('.user-card').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { samePage?: boolean }).samePage)).toBe(true);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: path.join(shots, 'forced-update-browser.png') });
    }

    await admin(env.server, 'version', 'set', '--minimum', '1.0.0');
    await expect.poll(async () => (await refocus(page), heading(page).count()), WAIT).toBe(0);
    await page.locator('.user-card').filter({ hasText: 'Ada' }).waitFor(WAIT);
    // Still newer than this client: the banner offers it.
    await page.getByRole('status').filter({ hasText: 'Version 9.1.0 is available' }).waitFor(WAIT);
  });
});
