import { mkdirSync } from 'node:fs';
import type { Browser, Page } from 'playwright-core';
import { io, type Socket } from 'socket.io-client';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { CALL_BROWSER_ARGS, STAGE_CLIPPING, sleep, waitFor } from '../support/call-page';
import {
  befriend,
  callPeople,
  incomingCall,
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

// The call engines beside each other: a one-to-one call that only rang while the user sits in a
// voice channel, two screen shares one after the other in a group call, a double press of
// "Share screen", and the stage's grid from 2 to 25 tiles, in the full column and above a chat.
// Chromium's fake microphone beeps and its fake screen moves, on a loopback-only network.

const inside = runsInLoopbackNamespace(import.meta.url, 'call engines side by side', 420_000);

const WAIT = { timeout: 20_000 };

// A voice socket of `token`, connected.
function voiceSocket(server: RunningServer, token: string): Promise<Socket> {
  const socket = io(server.voiceUrl, {
    auth: { token },
    forceNew: true,
    reconnection: false,
    transports: ['websocket'],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no voice connection in time')), 5_000);
    socket.once('connect', () => {
      clearTimeout(timer);
      resolve(socket);
    });
  });
}

// The display captures the page asked for, each answered after a moment as if a picker were
// open, and their tracks.
const COUNT_CAPTURES = () => {
  const real = navigator.mediaDevices.getDisplayMedia.bind(navigator.mediaDevices);
  const seen = { asked: 0, tracks: [] as MediaStreamTrack[] };
  (window as unknown as { __captures: typeof seen }).__captures = seen;
  navigator.mediaDevices.getDisplayMedia = async (options) => {
    seen.asked += 1;
    await new Promise((resolve) => setTimeout(resolve, 400));
    const stream = await real(options);
    seen.tracks.push(...stream.getTracks());
    return stream;
  };
};

const captures = (page: Page) =>
  page.evaluate(() => {
    const seen = (window as unknown as { __captures: { asked: number; tracks: MediaStreamTrack[] } }).__captures;
    return { asked: seen.asked, live: seen.tracks.filter((t) => t.readyState === 'live').length };
  });

if (inside) {
  describe('call engines side by side, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    const people = callPeople(['ana', 'Ana Ahn'], ['ben', 'Ben Bo'], ['cem', 'Cem Can']);
    const [ana, ben, cem] = people;
    // Members of the voice server who only sit in the channel, on a voice socket each.
    const extras: { id: number; token: string; socket?: Socket }[] = [];
    let lounge: VoiceWorld;
    const pageErrors: string[] = [];
    const shots = process.env.KAVRO_SHOTS_DIR;

    beforeAll(async () => {
      server = await startServer();
      browser = await launchBrowser(CALL_BROWSER_ARGS);
      await withAccounts(server, people);
      for (let i = 1; i <= 24; i += 1) {
        const token = await userWithToken(server, `guest${i}`, `Guest Number ${i}`);
        extras.push({ token, id: (await sessionUser(server, token)).id });
      }
      lounge = await serverWithVoiceChannel(server, ana.token, [ben.token, ...extras.map((e) => e.token)]);
      await befriend(server, ana, [ben, cem]);
      const anaChat = await connectChat(server, ana.token);
      try {
        expect(
          await request(anaChat, 'group:create', { name: 'Trip', memberIds: [ben.id, cem.id] }),
        ).not.toHaveProperty('error');
      } finally {
        anaChat.disconnect();
      }
      if (shots) mkdirSync(shots, { recursive: true });
      for (const person of people) {
        const init = person === ana ? COUNT_CAPTURES : undefined;
        await openCallPage(browser, server, person, { storage: { 'kavro.noiseSuppression': '0' }, pageErrors, init });
      }
    }, 180_000);

    afterEach(() => expect(pageErrors).toEqual([]));

    afterAll(async () => {
      for (const extra of extras) extra.socket?.disconnect();
      await browser?.close();
      await server?.stop();
    });

    async function joinLounge(page: Page): Promise<void> {
      await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Voice Lab' }).click(WAIT);
      await page
        .locator('.ch-row')
        .filter({ has: page.getByTitle('lounge', { exact: true }) })
        .locator('.ch-btn')
        .click(WAIT);
      await stage(page).waitFor(WAIT);
    }

    // Leaves whatever call the page is in, so that a failed test leaves nothing to the next.
    async function hangUp(page: Page): Promise<void> {
      const leave = stageButton(page, 'Disconnect');
      if ((await leave.count()) > 0) await leave.click(WAIT);
      await expect.poll(() => stage(page).count(), WAIT).toBe(0);
    }

    const speakingAt = (page: Page, user: CallPerson) =>
      stage(page).locator(`.tile.speaking[data-user-id="${user.id}"]`);

    it("keeps the voice channel's speaking rings lit after a one-to-one call that only rang", async () => {
      await joinLounge(ana.page);
      await joinLounge(ben.page);
      const caller = await voiceSocket(server, cem.token);
      try {
        await speakingAt(ana.page, ben).waitFor(WAIT);
        // Cem calls Ana and gives up before she answers.
        expect(await caller.timeout(5_000).emitWithAck('call:initiate', { recipientId: ana.id })).not.toHaveProperty(
          'error',
        );
        const ringing = incomingCall(ana.page);
        await ringing.waitFor(WAIT);
        caller.emit('call:end', { targetId: ana.id });
        await expect.poll(() => ringing.count(), WAIT).toBe(0);
        // Ben's beeps still light his ring at Ana.
        await speakingAt(ana.page, ben).waitFor(WAIT);
      } finally {
        caller.disconnect();
        for (const { page } of [ana, ben]) await hangUp(page);
      }
    }, 90_000);

    it('lays out 2, 3, 5 and 25 tiles of a voice channel without cutting any', async () => {
      const extrasIn = async (count: number) => {
        for (const extra of extras.slice(0, count)) {
          if (extra.socket) continue;
          extra.socket = await voiceSocket(server, extra.token);
          const answer = await extra.socket.timeout(5_000).emitWithAck('voice:join', lounge);
          expect(answer).not.toHaveProperty('error');
        }
      };
      await joinLounge(ana.page);
      try {
        for (const count of [2, 3, 5, 25]) {
          await extrasIn(count - 1);
          await expect.poll(() => stageTiles(ana.page).count(), WAIT).toBe(count);
          expect(await ana.page.evaluate(STAGE_CLIPPING), `${count} tiles`).toEqual([]);
          if (shots) await ana.page.screenshot({ path: `${shots}/stage-channel-${count}.png` });
        }
      } finally {
        for (const extra of extras) {
          extra.socket?.disconnect();
          extra.socket = undefined;
        }
        await hangUp(ana.page);
      }
    }, 120_000);

    describe('in a group call above its chat', () => {
      beforeAll(async () => {
        for (const { page } of people) {
          await page.getByRole('button', { name: 'Home' }).click(WAIT);
          await page.locator('.dm-open').filter({ hasText: 'Trip' }).click(WAIT);
          await page.getByRole('button', { name: 'Join call' }).click(WAIT);
          await stage(page).waitFor(WAIT);
        }
        for (const { name, page } of people) {
          await waitFor(`${name}'s group stage shows all three`, async () => (await stageTiles(page).count()) === 3);
        }
      }, 90_000);

      it('lays out the three tiles without cutting any', async () => {
        for (const person of people) {
          expect(await person.page.evaluate(STAGE_CLIPPING), person.name).toEqual([]);
        }
        if (shots) await cem.page.screenshot({ path: `${shots}/stage-group-3.png` });
      });

      const mainTile = (page: Page) => stage(page).locator('.tile.main');
      const playing = (page: Page, user: CallPerson) =>
        stage(page)
          .locator(`[data-user-id="${user.id}"] video.screen`)
          .evaluateAll((videos: HTMLVideoElement[]) => videos.some((v) => v.videoWidth > 0 && v.currentTime > 0));

      it("shows the second sharer's screen, never the first one's again", async () => {
        await stageButton(ana.page, 'Share screen').click(WAIT);
        await waitFor("cem watches ana's screen", () => playing(cem.page, ana));
        await stageButton(ana.page, 'Stop sharing').click(WAIT);
        await expect.poll(() => stage(cem.page).locator('video.screen').count(), WAIT).toBe(0);
        await stageButton(ben.page, 'Share screen').click(WAIT);
        try {
          await waitFor("cem watches ben's screen", () => playing(cem.page, ben));
          // For a while after: Ben keeps the front, and nothing of Ana's comes back.
          const until = Date.now() + 4_000;
          while (Date.now() < until) {
            expect(await mainTile(cem.page).getAttribute('data-user-id')).toBe(String(ben.id));
            expect(await stage(cem.page).locator(`[data-user-id="${ana.id}"] video`).count()).toBe(0);
            expect(await stage(cem.page).getByText('Loading stream…').count()).toBe(0);
            await sleep(250);
          }
          if (shots) await cem.page.screenshot({ path: `${shots}/stage-group-second-share.png` });
        } finally {
          await stageButton(ben.page, 'Stop sharing').click(WAIT);
        }
      }, 60_000);

      it('takes a double press of "Share screen" as one capture, all of it stopped by "Stop sharing"', async () => {
        await expect.poll(() => stage(cem.page).locator('video.screen').count(), WAIT).toBe(0);
        const before = await captures(ana.page);
        await stageButton(ana.page, 'Share screen').dblclick(WAIT);
        await stageButton(ana.page, 'Stop sharing').waitFor(WAIT);
        await waitFor("cem watches ana's screen", () => playing(cem.page, ana));
        expect(await captures(ana.page)).toEqual({ asked: before.asked + 1, live: 1 });

        await stageButton(ana.page, 'Stop sharing').click(WAIT);
        await stageButton(ana.page, 'Share screen').waitFor(WAIT);
        expect(await captures(ana.page)).toEqual({ asked: before.asked + 1, live: 0 });
        await expect.poll(() => stage(cem.page).locator('video.screen').count(), WAIT).toBe(0);
        for (const { page } of people) await hangUp(page);
      }, 60_000);
    });
  });
}
