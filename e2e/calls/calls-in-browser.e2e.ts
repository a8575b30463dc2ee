import type { Browser, Page } from 'playwright-core';
import { io } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import {
  befriend,
  callPeople,
  openCallPage,
  stage,
  stageButton,
  stageTiles,
  withAccounts,
  type CallPerson,
} from '../support/call-people';
import { connectChat, request } from '../support/chat-socket';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { serverWithVoiceChannel, type VoiceWorld } from '../support/voice-world';
import { CALL_BROWSER_ARGS, loudestFrom, waitFor } from '../support/call-page';

// Three signed-in users walk the road a user walks: into a voice channel from the sidebar, each
// hearing the other two, speaking marks, a screen share the others watch, a mute, a server mute
// that the forwarding unit enforces, and a leave; then a group call of the three from the group's
// header. Chromium's fake microphone beeps and its fake screen moves, on a loopback-only network.

const inside = runsInLoopbackNamespace(import.meta.url, 'calls in the browser', 300_000);

const WAIT = { timeout: 20_000 };

const roster = (page: Page) => page.locator('.v-user .v-name');

async function tileIds(page: Page): Promise<number[]> {
  return (await stageTiles(page).evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-user-id'))))).sort();
}

if (inside) {
  describe('calls in the browser, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    const people = callPeople(['ana', 'Ana Ahn'], ['ben', 'Ben Bo'], ['cem', 'Cem Can']);
    const [ana, ben, cem] = people;
    const others = (me: CallPerson) => people.filter((p) => p !== me);
    let lounge: VoiceWorld;

    beforeAll(async () => {
      server = await startServer();
      browser = await launchBrowser(CALL_BROWSER_ARGS);
      await withAccounts(server, people);
      lounge = await serverWithVoiceChannel(server, ana.token, [ben.token, cem.token]);
      for (const person of people) {
        // Ana's microphone runs through RNNoise and the gate; the others' go raw.
        await openCallPage(browser, server, person, {
          storage: { 'kavro.noiseSuppression': person === ana ? '1' : '0' },
        });
      }
    }, 120_000);

    afterAll(async () => {
      await browser?.close();
      await server?.stop();
    });

    it('puts three users in a voice channel who hear and see each other, and takes them out again', async () => {
      for (const { page } of people) {
        await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Voice Lab' }).click(WAIT);
        await page
          .locator('.ch-row')
          .filter({ has: page.getByTitle('lounge', { exact: true }) })
          .locator('.ch-btn')
          .click(WAIT);
        await stage(page).waitFor(WAIT);
      }
      const all = people.map((p) => p.id).sort();
      for (const person of people) {
        await waitFor(
          `${person.name}'s stage shows all three`,
          async () => JSON.stringify(await tileIds(person.page)) === JSON.stringify(all),
        );
        await waitFor(
          `${person.name}'s sidebar lists all three`,
          async () => (await roster(person.page).count()) === 3,
        );
      }

      // Each hears the other two: audio energy arrives, and they show as speaking.
      for (const person of people) {
        for (const other of others(person)) {
          await waitFor(
            `${person.name} hears ${other.name}`,
            async () => (await loudestFrom(person.page, other.id, 600)) > 0.005,
          );
        }
        await waitFor(`${person.name} sees someone speak`, async () => {
          const marked = await person.page.locator('.call-stage .tile.speaking, .v-user.speaking').count();
          return marked > 0;
        });
      }

      // Ana shares her (fake) screen; the others' stages bring it to the front and play it.
      await stageButton(ana.page, 'Share screen').click(WAIT);
      for (const viewer of [ben, cem]) {
        const share = stage(viewer.page).locator(`.tile.main[data-user-id="${ana.id}"] video.screen`);
        await waitFor(
          `${viewer.name} watches ana's screen`,
          async () =>
            (await share.count()) === 1 &&
            (await share.evaluate((v: HTMLVideoElement) => v.videoWidth > 0 && v.currentTime > 0)),
        );
        await waitFor(
          `${viewer.name}'s sidebar marks ana sharing`,
          async () => (await viewer.page.locator('.v-user .v-screen').count()) === 1,
        );
      }
      await expect.poll(() => stage(ben.page).getByText('Loading stream…').count(), WAIT).toBe(0);
      const shots = process.env.KAVRO_SHOTS_DIR;
      if (shots) await ben.page.screenshot({ path: `${shots}/call-stage-screen-share.png` });

      // Ben mutes himself: his audio stops at the others.
      await stageButton(ben.page, 'Mute').click(WAIT);
      await stageButton(ben.page, 'Unmute').waitFor(WAIT);
      // What was under way plays out of the jitter buffer first.
      await waitFor('ben is silent at ana', async () => (await loudestFrom(ana.page, ben.id, 1_000)) < 0.001, 8_000);
      expect(await loudestFrom(ana.page, ben.id)).toBeLessThan(0.001);
      expect(await loudestFrom(ana.page, cem.id)).toBeGreaterThan(0.001);
      await waitFor(
        "ana's sidebar marks ben muted",
        async () =>
          (await ana.page.locator('.v-user').filter({ hasText: ben.display }).locator('.v-muted').count()) === 1,
      );
      await stageButton(ben.page, 'Unmute').click(WAIT);
      await waitFor('ben is heard again', async () => (await loudestFrom(ana.page, ben.id, 600)) > 0.005);

      // Ana server-mutes cem: the forwarding unit stops his audio, whatever his client does.
      const voice = io(server.voiceUrl, { auth: { token: ana.token }, forceNew: true, transports: ['websocket'] });
      try {
        const answer = await voice
          .timeout(5_000)
          .emitWithAck('voice:server-mute', { serverId: lounge.serverId, userId: cem.id, muted: true });
        expect(answer).not.toHaveProperty('error');
      } finally {
        voice.disconnect();
      }
      await cem.page.getByText('You were muted by a server admin.').waitFor(WAIT);
      for (const listener of [ana, ben]) {
        await waitFor(
          `cem is silent at ${listener.name}`,
          async () => (await loudestFrom(listener.page, cem.id, 1_000)) < 0.001,
          8_000,
        );
      }
      // Unmuting himself does not get him through: the unit still holds his audio back.
      await stageButton(cem.page, 'Unmute').click(WAIT);
      expect(await loudestFrom(ana.page, cem.id)).toBeLessThan(0.001);

      // Cem leaves: the others' stages and sidebars drop him.
      await stageButton(cem.page, 'Disconnect').click(WAIT);
      await expect.poll(() => stage(cem.page).count(), WAIT).toBe(0);
      for (const stayer of [ana, ben]) {
        const pair = [ana.id, ben.id].sort();
        await waitFor(
          `${stayer.name}'s stage drops cem`,
          async () => JSON.stringify(await tileIds(stayer.page)) === JSON.stringify(pair),
        );
        await waitFor(`${stayer.name}'s sidebar drops cem`, async () => (await roster(stayer.page).count()) === 2);
      }
      for (const { page } of [ana, ben]) await stageButton(page, 'Disconnect').click(WAIT);
      await waitFor('the channel is empty', async () => (await roster(cem.page).count()) === 0);
    }, 150_000);

    it('holds a group call of three from the group header, logging its start in the chat', async () => {
      await befriend(server, ana, [ben, cem]);
      const anaChat = await connectChat(server, ana.token);
      try {
        expect(
          await request(anaChat, 'group:create', { name: 'Trip', memberIds: [ben.id, cem.id] }),
        ).not.toHaveProperty('error');
      } finally {
        anaChat.disconnect();
      }

      for (const person of people) {
        const { page } = person;
        await page.getByRole('button', { name: 'Home' }).click(WAIT);
        await page.locator('.dm-open').filter({ hasText: 'Trip' }).click(WAIT);
        await page.getByRole('button', { name: 'Join call' }).click(WAIT);
        await stage(page).waitFor(WAIT);
      }
      const all = people.map((p) => p.id).sort();
      for (const person of people) {
        await waitFor(
          `${person.name}'s group stage shows all three`,
          async () => JSON.stringify(await tileIds(person.page)) === JSON.stringify(all),
        );
        for (const other of others(person)) {
          await waitFor(
            `${person.name} hears ${other.name} in the group`,
            async () => (await loudestFrom(person.page, other.id, 600)) > 0.005,
          );
        }
        // The one whose join started the call logged it; everyone sees the card.
        await person.page.locator('.call-card').getByText('Voice call started').waitFor(WAIT);
        await expect.poll(() => person.page.locator('.call-card').count(), WAIT).toBe(1);
      }
      await expect.poll(() => ana.page.locator('.call-bar').getByText('3 connected').count(), WAIT).toBe(1);

      await stageButton(cem.page, 'Disconnect').click(WAIT);
      for (const stayer of [ana, ben]) {
        const pair = [ana.id, ben.id].sort();
        await waitFor(
          `${stayer.name}'s group stage drops cem`,
          async () => JSON.stringify(await tileIds(stayer.page)) === JSON.stringify(pair),
        );
      }
      await stageButton(ben.page, 'Disconnect').click(WAIT);
      await stageButton(ana.page, 'Disconnect').click(WAIT);
      for (const { page } of people) await expect.poll(() => stage(page).count(), WAIT).toBe(0);
    }, 120_000);
  });
}
