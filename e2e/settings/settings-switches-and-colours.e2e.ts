import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { networkSwitch } from '../support/network-switch';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// The settings window shows what is so: a privacy switch whose changes failed shows what the
// service stored, and the appearance tab announces a colour only when it changed, one toast at
// a time.

const WAIT = { timeout: 15_000 };
// A change sent while the service is out of reach fails once its answer is overdue (10 s).
const OVERDUE = { timeout: 25_000 };
const POLL = { timeout: 15_000 };

const settingsWindow = (page: Page) => page.getByRole('dialog', { name: 'Settings' });

async function openTab(page: Page, tab: string) {
  await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
  const settings = settingsWindow(page);
  await settings.getByRole('button', { name: tab, exact: true }).click(WAIT);
  return settings;
}

describe('settings that show what is so', () => {
  const env = useServerAndBrowser();

  it('shows the stored value after two quick privacy changes that both failed', async () => {
    const token = await userWithToken(env.server, 'ada', 'Ada');
    const storedAllowDm = async (): Promise<string> => {
      const socket = await connectChat(env.server, token);
      try {
        const answer = await request(socket, 'user:settings:get');
        return String((answer.settings as { allow_dm_without_friend: boolean }).allow_dm_without_friend);
      } finally {
        socket.disconnect();
      }
    };
    const stored = await storedAllowDm();
    const context = await env.browser.newContext();
    try {
      const network = await networkSwitch(context);
      const page = await context.newPage();
      await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
      await userCard(page, 'Ada').waitFor(WAIT);
      const settings = await openTab(page, 'Privacy');
      const allowDm = settings.getByRole('switch', { name: 'Let non-friends DM me' });
      await expect.poll(() => allowDm.getAttribute('aria-checked'), POLL).toBe(stored);

      await network.cut();
      await allowDm.click(WAIT);
      await allowDm.click(WAIT);
      // Both changes fail, each with its toast.
      await expect.poll(() => page.locator('.toast--danger').count(), OVERDUE).toBe(2);
      await network.restore();
      expect([await allowDm.getAttribute('aria-checked'), await storedAllowDm()]).toEqual([stored, stored]);
    } finally {
      await context.close();
    }
  });

  it('announces an accent colour only when it changed, and quick choices leave one toast', async () => {
    const token = await userWithToken(env.server, 'bob', 'Bob');
    const context = await env.browser.newContext();
    try {
      const page = await context.newPage();
      await openSignedIn(page, env.server, token, { 'kavro.locale': 'en' });
      await userCard(page, 'Bob').waitFor(WAIT);
      const settings = await openTab(page, 'Appearance');
      const announced = page.locator('.toast').filter({ hasText: 'Accent color updated.' });

      // Into the hex field and out again, nothing typed.
      const hex = settings.getByPlaceholder('#ff6b2b');
      await hex.focus(WAIT);
      await hex.blur(WAIT);
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      expect.soft(await announced.count(), 'toasts after leaving the field untouched').toBe(0);

      for (const colour of ['Blue', 'Mint', 'Purple', 'Amber']) {
        await settings.getByRole('button', { name: colour, exact: true }).click(WAIT);
      }
      await expect
        .poll(
          () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()),
          POLL,
        )
        .toBe('#f59e0b');
      expect(await announced.count(), 'toasts after four quick choices').toBe(1);
    } finally {
      await context.close();
    }
  });
});
