import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { CALL_BROWSER_ARGS, levels, sleep } from '../support/call-page';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { openSignedIn, userCard } from '../support/signed-in-page';
import { serverWithVoiceChannel } from '../support/voice-world';

// The microphone pipeline as a user meets it in a voice channel: Chromium's fake microphone plays
// a noise file made here, and the page's own level of the published stream shows what the call
// sends. Through RNNoise and the gate the noise goes out as near silence (the gate alone would let
// it through: it is far above the gate's threshold); switched off in the settings during the
// call, it goes out as it is. A pipeline that cannot load RNNoise says so in
// the call bar and the settings, and the next call loads it again.

const inside = runsInLoopbackNamespace(import.meta.url, 'the microphone pipeline in the browser', 280_000);

const WAIT = { timeout: 20_000 };
const shots = process.env.KAVRO_SHOTS_DIR;
// Below this the published stream is silent at the analyser's 8-bit resolution.
const SILENT = 0.004;
const NOISE_RMS = 0.05;

// 16-bit mono PCM at 48 kHz.
function wav(samples: Float32Array): Buffer {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((x, i) => data.writeInt16LE(Math.max(-32_768, Math.min(32_767, Math.round(x * 32_767))), i * 2));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(48_000, 24);
  header.writeUInt32LE(96_000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Seeded white noise (mulberry32) through a one-pole low-pass: brown noise at `rms`. RNNoise's
// model takes this down within a few frames every time; plain white noise it leaves, depending on
// the seed and where the frames fall, anywhere between silence and nine tenths of its level for
// many seconds, so it cannot show whether the frames went through RNNoise.
function brownNoise(seconds: number, rms: number, seed: number): Float32Array {
  let state = seed >>> 0;
  const white = (): number => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) / 2 ** 32) * 2 - 1;
  };
  let low = 0;
  const samples = Float32Array.from({ length: seconds * 48_000 }, () => (low = 0.98 * low + white()));
  const level = Math.sqrt(samples.reduce((sum, x) => sum + x * x, 0) / samples.length);
  return samples.map((x) => (x * rms) / level);
}

// The page's level of the stream it publishes (the own speaking monitor's analyser).
async function publishedLevel(page: Page): Promise<number | null> {
  return (await levels(page)).find((l) => l.kind === 'local')?.level ?? null;
}

// Waits until every reading of the published level over `holdMs` satisfies `ok`.
async function publishedLevelHolds(
  page: Page,
  what: string,
  ok: (level: number) => boolean,
  holdMs = 1_500,
  ms = 30_000,
) {
  const end = Date.now() + ms;
  let since = 0;
  let last: number | null = null;
  while (Date.now() < end) {
    last = await publishedLevel(page);
    if (last !== null && ok(last)) {
      since ||= Date.now();
      if (Date.now() - since >= holdMs) return;
    } else {
      since = 0;
    }
    await sleep(50);
  }
  throw new Error(`timed out after ${ms} ms waiting until the published level is ${what} (last ${last})`);
}

if (inside) {
  describe('the microphone pipeline, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    let context: BrowserContext;
    let page: Page;
    let folder: string;
    const warnings: string[] = [];
    const wasmLoads: string[] = [];

    const stage = () => page.locator('.call-stage');
    const callBar = () => page.locator('.call-bar');

    async function joinLounge(): Promise<void> {
      await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: 'Voice Lab' }).click(WAIT);
      await page
        .locator('.ch-row')
        .filter({ has: page.getByTitle('lounge', { exact: true }) })
        .locator('.ch-btn')
        .click(WAIT);
      await stage().waitFor(WAIT);
    }

    async function leave(): Promise<void> {
      await stage().locator('.controls').getByRole('button', { name: 'Disconnect', exact: true }).click(WAIT);
      await callBar().waitFor({ state: 'detached', ...WAIT });
    }

    async function audioSettings() {
      await page.getByRole('button', { name: 'Settings', exact: true }).first().click(WAIT);
      const settings = page.getByRole('dialog', { name: 'Settings' });
      await settings.getByRole('button', { name: 'Audio', exact: true }).click(WAIT);
      return settings;
    }

    async function closeSettings(): Promise<void> {
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached', ...WAIT });
    }

    beforeAll(async () => {
      folder = mkdtempSync(path.join(tmpdir(), 'kavro-mic-'));
      const noise = path.join(folder, 'noise.wav');
      writeFileSync(noise, wav(brownNoise(20, NOISE_RMS, 4)));
      server = await startServer();
      browser = await launchBrowser([...CALL_BROWSER_ARGS, `--use-file-for-fake-audio-capture=${noise}`]);
      const token = await userWithToken(server, 'ana', 'Ana Ahn');
      await serverWithVoiceChannel(server, token, []);
      context = await browser.newContext();
      page = await context.newPage();
      page.on('console', (m) => {
        if (m.type() === 'warning' || m.type() === 'error') warnings.push(m.text());
      });
      page.on('request', (r) => {
        if (r.url().endsWith('.wasm')) wasmLoads.push(r.url());
      });

      // The noise reaches the pipeline as the file has it: no gain control or echo canceller.
      await openSignedIn(page, server, token, {
        'kavro.locale': 'en',
        'kavro.noiseSuppression': '1',
        'kavro.audio.echoCancellation': '0',
        'kavro.audio.autoGainControl': '0',
      });
      await userCard(page, 'Ana Ahn').waitFor(WAIT);
    }, 60_000);

    afterAll(async () => {
      await context?.close();
      await browser?.close();
      await server?.stop();
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    it('sends noise as near silence through RNNoise, and as it is when switched off mid-call', async () => {
      await joinLounge();
      await publishedLevelHolds(page, 'near silence with noise suppression on', (level) => level < SILENT);

      const settings = await audioSettings();
      await settings.getByRole('switch', { name: 'AI noise suppression' }).click(WAIT);
      await publishedLevelHolds(page, 'the raw noise', (level) => level > NOISE_RMS / 2);
      await settings.getByRole('switch', { name: 'AI noise suppression' }).click(WAIT);
      await publishedLevelHolds(page, 'near silence again', (level) => level < SILENT);
      await closeSettings();
      await leave();

      // The second call's RNNoise is the same compiled module: the page fetched it once.
      await joinLounge();
      await publishedLevelHolds(page, 'near silence in the second call', (level) => level < SILENT);
      expect(wasmLoads).toHaveLength(1);
      expect(warnings.filter((w) => w.includes('[noise-suppression]'))).toEqual([]);
      await expect.poll(() => callBar().getByText("Noise suppression couldn't start").count()).toBe(0);
      await leave();
    }, 120_000);

    it('says in the call bar and the settings that noise suppression could not start, and loads it on the next call', async () => {
      // A new page, whose first load of the WebAssembly fails.
      await page.route('**/*.wasm', (route) => route.fulfill({ status: 503, body: '' }));
      await page.reload(WAIT);
      await userCard(page, 'Ana Ahn').waitFor(WAIT);
      await joinLounge();
      await callBar().getByText("Noise suppression couldn't start").waitFor(WAIT);
      if (shots) await page.screenshot({ path: `${shots}/call-bar-noise-suppression-failed.png` });
      // The raw capture goes out: the call goes on without noise suppression.
      await publishedLevelHolds(page, 'the raw noise', (level) => level > NOISE_RMS / 2);
      const settings = await audioSettings();
      await settings
        .getByText(
          "Noise suppression couldn't start, so others hear your microphone unfiltered. It's tried again on your next call.",
        )
        .waitFor(WAIT);
      if (shots) await page.screenshot({ path: `${shots}/audio-settings-noise-suppression-failed.png` });
      await closeSettings();
      expect(warnings.filter((w) => w.includes('[noise-suppression] setup failed; publishing raw mic'))).toHaveLength(
        1,
      );
      await leave();

      await page.unroute('**/*.wasm');
      await joinLounge();
      await publishedLevelHolds(page, 'near silence once RNNoise loads', (level) => level < SILENT);
      await expect.poll(() => callBar().getByText("Noise suppression couldn't start").count()).toBe(0);
      await leave();
    }, 120_000);
  });
}
