import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import arabic from '../../web/i18n/locales/ar.json';
import { userWithToken } from '../support/admin';
import { serverWithChannel } from '../support/bot-owner';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openChannel, openSignedIn, userCard } from '../support/signed-in-page';

// How the views look, measured where the eye would see a fault: the font that draws the digits
// of the monospace fields, whether those fields hold their values, the order of a right-to-left
// interface, the image viewer's backdrop, where a badge's tooltip stands, the Download dialog's
// margins and where Help's website link goes. KAVRO_SHOTS_DIR keeps a picture of each.

const WAIT = { timeout: 15_000 };
const POLL = { timeout: 15_000 };
const run = promisify(execFile);
// A 48 × 48 PNG in two colours.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAW0lEQVR4nO3OwQmAQBRDwS1HsAU7smV70QY2R/mHDOT4ILOO69nuvc/t/u4XEBBQHWjqOPVAQEB9oKnj1AMBAfWBpo5TDwQE1AeaOk49EBBQH2jqOPVAQEB1oA9uaL81hogxzAAAAABJRU5ErkJggg==',
  'base64',
);

const dialog = (page: Page, name: string) => page.getByRole('dialog', { name });

async function screenshot(page: Page, name: string): Promise<void> {
  const shots = process.env.KAVRO_SHOTS_DIR;
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, name) });
}

// The fonts Chromium drew the element's text with (an input's text lives in its shadow tree).
async function renderedFonts(locator: Locator): Promise<string[]> {
  const page = locator.page();
  await locator.evaluate((el) => el.setAttribute('data-font-probe', ''));
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1, pierce: true });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '[data-font-probe]' });
    const { node } = await cdp.send('DOM.describeNode', { nodeId, depth: -1, pierce: true });
    const { nodeIds } = await cdp.send('DOM.pushNodesByBackendIdsToFrontend', { backendNodeIds: textNodes(node) });
    const families = new Set<string>();
    for (const id of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId: id });
      for (const font of fonts) families.add(font.familyName);
    }
    return [...families];
  } finally {
    await cdp.detach();
    await locator.evaluate((el) => el.removeAttribute('data-font-probe'));
  }
}

type DomNode = { nodeType: number; backendNodeId: number; children?: DomNode[]; shadowRoots?: DomNode[] };
function textNodes(node: DomNode): number[] {
  const own = node.nodeType === 3 ? [node.backendNodeId] : [];
  return [...own, ...[...(node.shadowRoots ?? []), ...(node.children ?? [])].flatMap(textNodes)];
}

// Whether the field's value fits inside it, without scrolling.
const fits = (field: Locator) => field.evaluate((el: HTMLInputElement) => el.scrollWidth <= el.clientWidth);

// The box of the characters of an element's text from `start` to `end`.
function charBox(locator: Locator, start: number, end: number) {
  return locator.evaluate(
    (el, [from, to]) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let offset = 0;
      const range = document.createRange();
      let began = false;
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        const length = text.textContent?.length ?? 0;
        if (!began && from < offset + length) {
          range.setStart(text, from - offset);
          began = true;
        }
        if (began && to <= offset + length) {
          range.setEnd(text, to - offset);
          break;
        }
        offset += length;
      }
      const { left, right } = range.getBoundingClientRect();
      return { left, right };
    },
    [start, end] as const,
  );
}

const overlaps = (a: DOMRect, b: DOMRect): boolean =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const box = (locator: Locator) => locator.evaluate((el) => el.getBoundingClientRect().toJSON() as DOMRect);

describe('how the views look', () => {
  const env = useServerAndBrowser();
  let token = '';

  async function signedIn(extra: Record<string, string> = {}): Promise<{ context: BrowserContext; page: Page }> {
    if (!token) {
      token = await userWithToken(env.server, 'ada', 'Ada Lovelace');
      await serverWithChannel(env.server, token, 'Studio');
    }
    const context = await env.browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await openSignedIn(page, env.server, token, { 'kavro.locale': 'en', ...extra });
    await userCard(page, 'Ada Lovelace').waitFor(WAIT);
    return { context, page };
  }

  it('draws the digits of the webhook address and the colour fields in a text font, and the colour fields hold their values', async () => {
    const { context, page } = await signedIn();
    try {
      await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Studio' }).click(WAIT);
      await page.locator('.srv-name').filter({ hasText: 'Studio' }).click(WAIT);
      await page.getByRole('menuitem', { name: 'Server settings', exact: true }).click(WAIT);
      const settings = dialog(page, 'Server settings');
      await settings.locator('.tab', { hasText: 'Webhooks' }).click(WAIT);
      await settings.getByLabel('Webhook name').fill('Deploys', WAIT);
      await settings.getByRole('button', { name: 'Create', exact: true }).click(WAIT);
      const address = settings.getByLabel('Webhook URL');
      await expect.poll(() => address.inputValue(), POLL).toMatch(/\/api\/webhooks\/\d+\//);
      await screenshot(page, 'webhook-address.png');
      const addressFonts = await renderedFonts(address);
      expect(addressFonts.length).toBeGreaterThan(0);
      expect(addressFonts.filter((f) => /emoji/i.test(f))).toEqual([]);
      await settings.getByRole('button', { name: 'Close' }).first().click(WAIT);

      await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
      const window = dialog(page, 'Settings');
      await window.getByRole('button', { name: 'Appearance', exact: true }).click(WAIT);
      await window.locator('.custom').first().locator('button').first().click(WAIT);
      const picker = page
        .locator('.popover, [role="dialog"]')
        .filter({ has: page.getByText('HEX', { exact: true }) })
        .last();
      const hex = picker.getByLabel('HEX');
      await expect.poll(() => hex.inputValue(), POLL).toBe('#ff6b2b');
      const red = picker.getByLabel('R', { exact: true });
      expect(await red.inputValue()).toBe('255');
      await screenshot(page, 'colour-fields.png');
      for (const field of [hex, red]) {
        expect((await renderedFonts(field)).filter((f) => /emoji/i.test(f))).toEqual([]);
        expect(await fits(field)).toBe(true);
      }
    } finally {
      await context.close();
    }
  });

  it('keeps "@name", a toast\'s full stop and a message beside its author in order when right-to-left', async () => {
    const { context, page } = await signedIn();
    try {
      await openChannel(page, 'Studio', 'general');
      const composer = page.getByRole('textbox', { name: /Message/ }).first();
      await composer.fill('hello there');
      await composer.press('Enter');
      await page.locator('article.msg').filter({ hasText: 'hello there' }).waitFor(WAIT);

      await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
      const window = dialog(page, 'Settings');
      await window.getByRole('button', { name: 'Language', exact: true }).click(WAIT);
      await window.getByRole('button').filter({ hasText: 'العربية' }).click(WAIT);
      await page.waitForFunction(() => document.documentElement.dir === 'rtl', undefined, WAIT);
      const toast = page.locator('.toast .message').last();
      await toast.waitFor(WAIT);
      await screenshot(page, 'rtl-language-toast.png');
      // The Arabic text, its full stop at the end of its own reading direction: the left.
      expect(await toast.textContent()).toBe(arabic.toasts.languageChanged);
      const arabicText = (await toast.textContent()) ?? '';
      const stop = await charBox(toast, arabicText.length - 1, arabicText.length);
      const first = await charBox(toast, 0, 1);
      expect(stop.right).toBeLessThanOrEqual(first.left + 1);
      // Its close button is named in the interface's language too.
      await page.locator('.toast').last().getByRole('button', { name: arabic.common.close, exact: true }).waitFor(WAIT);

      // A text the service sends in English reads left to right, its full stop on the right.
      const arabicWindow = dialog(page, arabic.settings.title);
      await arabicWindow.getByRole('button', { name: arabic.settings.tabs.profile, exact: true }).click(WAIT);
      const displayName = arabicWindow.locator('input[maxlength="20"]').first();
      await displayName.fill('Al');
      await displayName.blur();
      const english = page.locator('.toast .message').filter({ hasText: 'Display name must be 3 to 20 characters.' });
      await english.waitFor(WAIT);
      const englishText = (await english.textContent()) ?? '';
      expect((await charBox(english, englishText.length - 1, englishText.length)).left).toBeGreaterThan(
        (await charBox(english, 0, 1)).right,
      );
      await page.keyboard.press('Escape');
      await expect.poll(() => arabicWindow.count(), POLL).toBe(0);

      // The own user name in the user menu: "@" before the name, as written.
      await page.locator('.user-card').filter({ hasText: 'Ada Lovelace' }).click(WAIT);
      const handle = page.locator('.handle').filter({ hasText: '@ada' }).first();
      await handle.waitFor(WAIT);
      await screenshot(page, 'rtl-user-menu.png');
      const at = await charBox(handle, 0, 1);
      const a = await charBox(handle, 1, 2);
      expect(at.right).toBeLessThanOrEqual(a.left + 1);
      await page.keyboard.press('Escape');

      // The English message stands on the right, beside its right-aligned author.
      const row = page.locator('article.msg').filter({ hasText: 'hello there' });
      const name = row.locator('.header .name').first();
      const text = row.locator('.text').first();
      await screenshot(page, 'rtl-message.png');
      const nameRight = (await box(name)).right;
      const textRight = (await charBox(text, 0, 'hello there'.length)).right;
      expect(Math.abs(nameRight - textRight)).toBeLessThan(4);
    } finally {
      await context.close();
    }
  });

  it('shows a picture in a viewer whose backdrop hides the chat behind it', async () => {
    const { context, page } = await signedIn();
    try {
      await openChannel(page, 'Studio', 'general');
      await page.locator('.composer input[type=file], input[type=file]').first().setInputFiles({
        name: 'map.png',
        mimeType: 'image/png',
        buffer: PICTURE,
      });
      const composer = page.getByRole('textbox', { name: /Message/ }).first();
      await composer.fill('the map');
      await composer.press('Enter');
      const tile = page.locator('article.msg').filter({ hasText: 'the map' }).locator('img').first();
      await tile.waitFor(WAIT);
      await tile.click(WAIT);
      const viewer = page.locator('.viewer');
      await viewer.waitFor(WAIT);
      await page.locator('.viewer img').waitFor(WAIT);
      await screenshot(page, 'media-viewer.png');
      const alpha = await viewer.evaluate((el) => {
        const colour = getComputedStyle(el).backgroundColor;
        const parts = colour.match(/[\d.]+/g) ?? [];
        return parts.length === 4 ? Number(parts[3]) : 1;
      });
      expect(alpha).toBe(1);
      await page.keyboard.press('Escape');
      await expect.poll(() => viewer.count(), POLL).toBe(0);
    } finally {
      await context.close();
    }
  });

  it("places a badge's tooltip clear of the name and the user name", async () => {
    await signedIn().then(({ context }) => context.close());
    await run('sqlite3', [
      path.join(env.server.dataDir, 'kavro.sqlite3'),
      `UPDATE users SET badges = '["founder"]' WHERE username = 'ada';`,
    ]);
    const { context, page } = await signedIn();
    try {
      await userCard(page, 'Ada Lovelace').click(WAIT);
      await page.getByRole('button', { name: 'View profile', exact: true }).last().click(WAIT);
      const card = page
        .locator('.body')
        .filter({ has: page.locator('.badges') })
        .last();
      const tile = card.getByRole('listitem').first();
      await tile.waitFor(WAIT);
      await tile.hover();
      const tip = page.locator('.kavro-badge-tip.visible');
      await tip.waitFor(WAIT);
      await screenshot(page, 'badge-tooltip.png');
      const tipBox = await box(tip);
      for (const part of [card.locator('.name'), card.locator('.handle')]) {
        expect(overlaps(tipBox, await box(part.first()))).toBe(false);
      }
    } finally {
      await context.close();
    }
  });

  it('gives the Download dialog the margins of its title', async () => {
    const { context, page } = await signedIn();
    try {
      await page.getByRole('button', { name: 'Download Kavro' }).click(WAIT);
      const download = dialog(page, 'Download Kavro');
      await download.waitFor(WAIT);
      await screenshot(page, 'download-dialog.png');
      const card = await box(download);
      // The content lines up with the title's icon and keeps as much room on the right.
      const icon = await box(download.locator('header .title-icon'));
      for (const part of [download.locator('.versions'), download.locator('.platforms')]) {
        const inner = await box(part);
        expect(Math.abs(inner.left - icon.left)).toBeLessThanOrEqual(1);
        expect(inner.left - card.left).toBeGreaterThanOrEqual(16);
        expect(card.right - inner.right).toBeGreaterThanOrEqual(16);
      }
    } finally {
      await context.close();
    }
  });

  it("opens the service's website from Help, not this client once more", async () => {
    const { context, page } = await signedIn();
    try {
      await page.getByRole('button', { name: 'Help & shortcuts' }).click(WAIT);
      const help = dialog(page, 'Help & shortcuts');
      await help.waitFor(WAIT);
      const [site] = await Promise.all([
        context.waitForEvent('page', WAIT),
        help.getByRole('button', { name: /Mirvo website/ }).click(WAIT),
      ]);
      await site.waitForLoadState('domcontentloaded', WAIT);
      expect(new URL(site.url()).origin).toBe(new URL(env.server.accountUrl).origin);
      expect(new URL(site.url()).origin).not.toBe(new URL(env.server.chatUrl).origin);
    } finally {
      await context.close();
    }
  });
});
