import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import { CALL_BROWSER_ARGS } from '../support/call-page';
import { befriend, callPeople, incomingCall, openCallPage, stage, withAccounts } from '../support/call-people';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { serverWithVoiceChannel } from '../support/voice-world';

// The service tells browsers to send media to an address where nothing listens (127.0.0.2, while
// the unit is bound to 127.0.0.1), so no media path ever comes up. A voice channel and a
// one-to-one call say they are connecting, then that they could not connect, and leave; the call
// is logged as missed. Chromium on a loopback-only network.

const inside = runsInLoopbackNamespace(import.meta.url, 'calls whose media never connects', 240_000);

const WAIT = { timeout: 20_000 };
// Long enough for the client's time without a media path, and its toast.
const GIVE_UP = { timeout: 35_000 };

const callBar = (page: Page) => page.locator('.call-bar');

if (inside) {
  describe('calls whose media never connects, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    const people = callPeople(['ana', 'Ana Ahn'], ['ben', 'Ben Bo']);
    const [ana, ben] = people;
    const pageErrors: string[] = [];

    beforeAll(async () => {
      server = await startServer(['--announce', '127.0.0.2']);
      browser = await launchBrowser(CALL_BROWSER_ARGS);
      await withAccounts(server, people);
      await befriend(server, ana, [ben]);
      await serverWithVoiceChannel(server, ana.token, [ben.token]);
      for (const person of people) {
        await openCallPage(browser, server, person, { storage: { 'kavro.noiseSuppression': '0' }, pageErrors });
      }
    }, 120_000);

    afterEach(() => expect(pageErrors).toEqual([]));

    afterAll(async () => {
      await browser?.close();
      await server?.stop();
    });

    it('says a voice channel is connecting, then that it could not connect, and leaves it', async () => {
      const { page } = ana;
      await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Voice Lab' }).click(WAIT);
      await page
        .locator('.ch-row')
        .filter({ has: page.getByTitle('lounge', { exact: true }) })
        .locator('.ch-btn')
        .click(WAIT);
      await stage(page).waitFor(WAIT);
      // The service lists her in the channel, but no audio can flow yet: the bar says so.
      await callBar(page).getByText('Connecting…').waitFor(WAIT);
      expect(await callBar(page).getByText('1 connected').count()).toBe(0);
      await page.getByText("Couldn't connect to voice.").waitFor(GIVE_UP);
      await expect.poll(() => callBar(page).count(), WAIT).toBe(0);
      await expect.poll(() => stage(page).count(), WAIT).toBe(0);
      // She left the channel for the service too: nobody is listed in it.
      await expect.poll(() => page.locator('.v-user').count(), WAIT).toBe(0);
    }, 90_000);

    it('rings a one-to-one call as ringing, covers the peer while connecting, and logs a call that never connected as missed', async () => {
      await ana.page.getByRole('button', { name: 'Home' }).click(WAIT);
      await ana.page.getByRole('button', { name: /^All\b/ }).click(WAIT);
      await ana.page
        .locator('.row')
        .filter({ hasText: ben.display })
        .getByRole('button', { name: 'Message' })
        .click(WAIT);
      await ana.page.locator('.head').getByRole('button', { name: 'Voice call' }).click(WAIT);
      await incomingCall(ben.page).waitFor(WAIT);

      // While Ben's phone rings, Ana's stage says so, and his tile waits under a cover.
      const tag = stage(ana.page).locator('.stage-head .tag');
      await expect.poll(() => tag.textContent(), WAIT).toBe('Ringing…');
      const benTile = stage(ana.page).locator(`[data-user-id="${ben.id}"]`);
      await benTile.getByText('Connecting…').waitFor(WAIT);
      expect(await stage(ana.page).locator(`[data-user-id="${ana.id}"]`).getByText('Connecting…').count()).toBe(0);
      const shots = process.env.KAVRO_SHOTS_DIR;
      if (shots) await ana.page.screenshot({ path: `${shots}/call-ringing.png` });

      await incomingCall(ben.page).getByRole('button', { name: 'Answer' }).click(WAIT);
      await expect.poll(() => tag.textContent(), WAIT).toBe('Connecting…');

      await ana.page.getByText("Couldn't connect to voice.").waitFor(GIVE_UP);
      for (const { page } of people) await expect.poll(() => callBar(page).count(), WAIT).toBe(0);
      // Logged by the service as missed, with no duration, in Ana's chat.
      const cards = ana.page.locator('.call-card');
      await cards.filter({ hasText: 'Missed call' }).waitFor(WAIT);
      expect(await cards.count()).toBe(1);
      expect(await cards.getByText(/· \d+:\d\d/).count()).toBe(0);
    }, 90_000);
  });
}
