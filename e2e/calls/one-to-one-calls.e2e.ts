import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import { CALL_BROWSER_ARGS, loudestFrom, waitFor } from '../support/call-page';
import {
  befriend,
  callPeople,
  incomingCall as overlay,
  openCallPage,
  stage,
  stageButton,
  withAccounts,
  type CallPerson,
} from '../support/call-people';
import { connectChat, request } from '../support/chat-socket';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { serverWithVoiceChannel } from '../support/voice-world';

// Two friends call each other as users do: from the direct chat's header, the callee's overlay
// rings, the answer, each hearing the other, a screen share, the callee's hang-up; then a call
// nobody answers; and a call to someone who takes messages from friends only. Each call leaves
// one log in the direct chat of both, written by the service. Chromium's fake microphone beeps
// and its fake screen moves, on a loopback-only network.

const inside = runsInLoopbackNamespace(import.meta.url, 'one-to-one calls in the browser', 300_000);

const WAIT = { timeout: 20_000 };
const RING_SECONDS = 6;

const callCards = (page: Page) => page.locator('.call-card');

// Opens the direct chat with `other` from the friends list.
async function openChatWith(page: Page, other: CallPerson): Promise<void> {
  await page.getByRole('button', { name: 'Home' }).click(WAIT);
  await page.getByRole('button', { name: /^All\b/ }).click(WAIT);
  await page.locator('.row').filter({ hasText: other.display }).getByRole('button', { name: 'Message' }).click(WAIT);
  await page.locator('.head').getByText(other.display, { exact: true }).waitFor(WAIT);
}

if (inside) {
  describe('one-to-one calls in the browser, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    const people = callPeople(['ana', 'Ana Ahn'], ['ben', 'Ben Bo'], ['cem', 'Cem Can']);
    const [ana, ben, cem] = people;
    // Every page error is a fault of the client.
    const pageErrors: string[] = [];

    beforeAll(async () => {
      server = await startServer(['--ring-seconds', String(RING_SECONDS)]);
      browser = await launchBrowser(CALL_BROWSER_ARGS);
      await withAccounts(server, people);
      // ana and ben are friends; cem takes messages from friends only, and shares a server with ana.
      await befriend(server, ana, [ben]);
      const cemChat = await connectChat(server, cem.token);
      try {
        expect(await request(cemChat, 'user:settings:update', { allow_dm_without_friend: false })).not.toHaveProperty(
          'error',
        );
      } finally {
        cemChat.disconnect();
      }
      await serverWithVoiceChannel(server, ana.token, [cem.token], { server: 'Town', channel: 'square' });
      for (const person of people) {
        await openCallPage(browser, server, person, { storage: { 'kavro.noiseSuppression': '0' }, pageErrors });
      }
    }, 120_000);

    afterEach(() => expect(pageErrors).toEqual([]));

    afterAll(async () => {
      await browser?.close();
      await server?.stop();
    });

    it('rings, connects both ways, shares a screen, and leaves one "ended" log in both chats', async () => {
      await openChatWith(ana.page, ben);
      await ana.page.locator('.head').getByRole('button', { name: 'Voice call' }).click(WAIT);
      await ana.page.locator('.call-bar').getByText('Ben Bo').waitFor(WAIT);

      // Ben's overlay rings with the caller's name; he answers there.
      await overlay(ben.page).waitFor(WAIT);
      await expect.poll(() => overlay(ben.page).getByText('Ana Ahn').count(), WAIT).toBe(1);
      const shots = process.env.KAVRO_SHOTS_DIR;
      if (shots) await ben.page.screenshot({ path: `${shots}/incoming-call.png` });
      await overlay(ben.page).getByRole('button', { name: 'Answer' }).click(WAIT);
      await expect.poll(() => overlay(ben.page).count(), WAIT).toBe(0);

      // Both hear the other; the caller's bar counts the time once connected.
      await waitFor('ben hears ana', async () => (await loudestFrom(ben.page, ana.id, 600)) > 0.005);
      await waitFor('ana hears ben', async () => (await loudestFrom(ana.page, ben.id, 600)) > 0.005);
      await ana.page
        .locator('.call-bar')
        .getByText(/^\d+:\d\d$/)
        .waitFor(WAIT);

      // Ana shares her screen from the stage above the chat; Ben, in his chat with her, watches it.
      await stageButton(ana.page, 'Share screen').click(WAIT);
      await openChatWith(ben.page, ana);
      const share = stage(ben.page).locator(`.tile.main[data-user-id="${ana.id}"] video.screen`);
      await waitFor(
        "ben watches ana's screen",
        async () =>
          (await share.count()) === 1 &&
          (await share.evaluate((v: HTMLVideoElement) => v.videoWidth > 0 && v.currentTime > 0)),
      );
      await waitFor(
        'ana is still heard while she shares',
        async () => (await loudestFrom(ben.page, ana.id, 600)) > 0.005,
      );
      if (shots) await ben.page.screenshot({ path: `${shots}/one-to-one-screen-share.png` });

      // Ben hangs up: the call ends for both, and each chat shows one log with a duration.
      await stageButton(ben.page, 'Disconnect').click(WAIT);
      for (const { page } of [ana, ben]) {
        await expect.poll(() => stage(page).count(), WAIT).toBe(0);
        await expect.poll(() => page.locator('.call-bar').count(), WAIT).toBe(0);
        await callCards(page)
          .filter({ hasText: 'Voice call' })
          .getByText(/· \d+:\d\d/)
          .waitFor(WAIT);
        await expect.poll(() => callCards(page).count(), WAIT).toBe(1);
      }
      await ana.page.getByText('Call ended.').waitFor(WAIT);
    }, 150_000);

    it('ends a call nobody answers as missed, logged once in both chats', async () => {
      await ana.page.locator('.head').getByRole('button', { name: 'Voice call' }).click(WAIT);
      await overlay(ben.page).waitFor(WAIT);
      // Nobody answers: the service ends it when the ring time is over.
      await expect.poll(() => overlay(ben.page).count(), { timeout: (RING_SECONDS + 10) * 1_000 }).toBe(0);
      for (const { page } of [ana, ben]) {
        await callCards(page).filter({ hasText: 'Missed call' }).waitFor(WAIT);
        await expect.poll(() => callCards(page).count(), WAIT).toBe(2);
        await expect.poll(() => callCards(page).filter({ hasText: 'Missed call' }).count(), WAIT).toBe(1);
      }
      await expect.poll(() => ana.page.locator('.call-bar').count(), WAIT).toBe(0);
    }, 60_000);

    it('refuses a call to someone who takes messages from friends only', async () => {
      const { page } = ana;
      await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Town' }).click(WAIT);
      await page
        .locator('.mb-row')
        .filter({ hasText: cem.display })
        .click({ button: 'right', ...WAIT });
      await page.getByRole('menuitem', { name: 'Start voice call' }).click(WAIT);
      await page.getByText('This user only accepts calls from friends.').waitFor(WAIT);
      await expect.poll(() => page.locator('.call-bar').count(), WAIT).toBe(0);
      expect(await overlay(cem.page).count()).toBe(0);
    }, 60_000);
  });
}
