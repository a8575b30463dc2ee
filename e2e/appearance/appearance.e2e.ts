import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { sessionUser, userWithToken } from '../support/admin';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// Language, theme and status as the signed-in client shows them, and what survives a reload.
// There is no language or theme picker on screen yet, so those are chosen through the keys the
// i18n and appearance modules keep in local storage, and the page is reloaded.

const WAIT = { timeout: 15_000 };

async function setStorageAndReload(page: Page, values: Record<string, string>): Promise<void> {
  await page.evaluate((values) => {
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
  }, values);
  await page.reload(WAIT);
}

function rootLanguage(page: Page) {
  return page.evaluate(() => ({ dir: document.documentElement.dir, lang: document.documentElement.lang }));
}

// The variables as the colours they resolve to ("rgb(r, g, b)"): the built stylesheet may
// shorten "#ffffff" to "#fff".
function designVariables(page: Page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    const probe = document.createElement('div');
    document.body.append(probe);
    const resolve = (name: string) => {
      probe.style.color = style.getPropertyValue(name).trim();
      return getComputedStyle(probe).color;
    };
    const variables = { accent: resolve('--accent'), bg0: resolve('--bg-0') };
    probe.remove();
    return variables;
  });
}

describe('appearance and status', () => {
  const env = useServerAndBrowser();

  it('turns the page right-to-left in Arabic and back in English', async () => {
    const page = await env.browser.newPage();
    await page.goto(env.server.chatUrl, WAIT);
    await setStorageAndReload(page, { 'kavro.locale': 'en' });
    expect(await rootLanguage(page)).toEqual({ dir: 'ltr', lang: 'en' });

    await setStorageAndReload(page, { 'kavro.locale': 'ar' });
    await page.waitForFunction(() => document.documentElement.dir === 'rtl', undefined, WAIT);
    expect(await rootLanguage(page)).toEqual({ dir: 'rtl', lang: 'ar' });

    await setStorageAndReload(page, { 'kavro.locale': 'en' });
    await page.waitForFunction(() => document.documentElement.dir === 'ltr', undefined, WAIT);
    expect(await rootLanguage(page)).toEqual({ dir: 'ltr', lang: 'en' });
    await page.close();
  });

  it('changes the design variables with the theme and the accent', async () => {
    const page = await env.browser.newPage();
    await page.goto(env.server.chatUrl, WAIT);
    await setStorageAndReload(page, { 'kavro.theme': 'dark', 'kavro.accent': '#ff6b2b' });
    expect(await designVariables(page)).toEqual({ accent: 'rgb(255, 107, 43)', bg0: 'rgb(10, 10, 10)' });

    await setStorageAndReload(page, { 'kavro.theme': 'light', 'kavro.accent': '#3b82f6' });
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
    expect(await designVariables(page)).toEqual({ accent: 'rgb(59, 130, 246)', bg0: 'rgb(255, 255, 255)' });

    await setStorageAndReload(page, { 'kavro.theme': 'gray' });
    expect(await designVariables(page)).toEqual({ accent: 'rgb(59, 130, 246)', bg0: 'rgb(240, 240, 243)' });
    await page.close();
  });

  it('keeps a status and a custom status chosen in the user menu across a reload', async () => {
    const token = await userWithToken(env.server, 'clara', 'Clara Oswald');
    const page = await env.browser.newPage();
    await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
    await userCard(page, 'Clara Oswald').click(WAIT);

    const menu = page.getByRole('dialog', { name: 'Clara Oswald' });
    const dnd = menu.getByRole('button', { name: /Do Not Disturb/ });
    await dnd.click(WAIT);
    await menu.locator('button[aria-pressed="true"]', { hasText: 'Do Not Disturb' }).waitFor(WAIT);

    await menu.getByLabel('Custom status').fill('Running from Daleks', WAIT);
    await menu.getByRole('button', { name: 'Save' }).click(WAIT);
    await menu.getByRole('button', { name: 'Save' }).waitFor({ state: 'detached', ...WAIT });
    expect(await sessionUser(env.server, token)).toMatchObject({ status: 'dnd', custom_status: 'Running from Daleks' });

    // A fresh cache from the service, not the one this page wrote.
    await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
    await userCard(page, 'Clara Oswald').filter({ hasText: 'Running from Daleks' }).waitFor(WAIT);
    await userCard(page, 'Clara Oswald').click(WAIT);
    await menu.locator('button[aria-pressed="true"]', { hasText: 'Do Not Disturb' }).waitFor(WAIT);
    expect(await menu.getByLabel('Custom status').inputValue(WAIT)).toBe('Running from Daleks');
    await page.close();
  });
});
