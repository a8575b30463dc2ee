import { spawnSync } from 'node:child_process';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { serverWithVoiceChannel, type VoiceWorld } from '../support/voice-world';

// Three Chromium pages in one voice channel through kavro-server's forwarding unit, signalling
// over the voice socket after a real join; a fourth, in no server of the channel, is refused.
// In a loopback-only network namespace (see loopback-namespace.ts).

const repoRoot = path.resolve(import.meta.dirname, '../..');
const serverBin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');
const insideNamespace = runsInLoopbackNamespace(import.meta.url, 'three pages through the forwarding unit', 240_000);

interface Person {
  name: string;
  id: number;
  token: string;
  page: Page;
}

interface PageState {
  tracks: { kind: string; stream: string | null; mid: string | null }[];
  errors: string[];
  sent: Record<'offer' | 'answer' | 'ice' | 'leave', number>;
  heard: Record<'offer' | 'answer' | 'ice', number>;
}

interface Inbound {
  kind: string;
  mid: string | null;
  bytes: number;
  frames: number;
}

// window.sfu of sfu-page.js, as the test calls it.
interface SfuPage {
  state: PageState;
  connect(url: string, token: string): Promise<void>;
  request(event: string, payload: unknown): Promise<unknown>;
  start(): Promise<void>;
  addScreen(): void;
  leave(): void;
  disconnect(): void;
  connected(): boolean;
  connectionState(): string;
  hasRemoteDescription(): boolean;
  liveRemoteTracks(): { kind: string; stream: string }[];
  inbound(): Promise<Inbound[]>;
}
declare global {
  interface Window {
    sfu: SfuPage;
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// page.evaluate has no time-out of its own: a hung page must fail the test, not stall it.
async function inPage<T, A>(page: Page, fn: (arg: A) => T | Promise<T>, arg: A, ms = 10_000): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the page did not answer in ${ms} ms`)), ms);
  });
  try {
    // Playwright's own typing of the argument (Unboxed<A>) does not accept a generic A.
    const evaluated = page.evaluate(fn as Parameters<Page['evaluate']>[0], arg) as Promise<T>;
    return await Promise.race([evaluated, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

async function waitFor(what: string, check: () => Promise<boolean>, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(200);
  }
  throw new Error(`timed out after ${ms} ms waiting until ${what}`);
}

function admin(...args: string[]): string {
  const run = spawnSync(serverBin, ['admin', ...args], { timeout: 15_000, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`kavro-server admin ${args.join(' ')} failed: ${run.stderr}${run.error ?? ''}`);
  return run.stdout.trim();
}

// One call into the page's window.sfu.
const run = <T>(p: Page, fn: () => T | Promise<T>) => inPage(p, fn, undefined);
const state = (p: Page) => run(p, () => window.sfu.state);
const liveStreams = async (p: Page) =>
  (await run(p, () => window.sfu.liveRemoteTracks())).map((t) => `${t.kind}:${t.stream}`).sort();
const streamsOf = async (p: Page, kind: string) =>
  (await state(p)).tracks
    .filter((t) => t.kind === kind)
    .map((t) => t.stream)
    .sort();

// What a page received of one user's tracks of a kind, summed over their sections.
async function receivedFrom(p: Page, user: number, kind: string): Promise<{ bytes: number; frames: number }> {
  const { tracks } = await state(p);
  const mids = tracks.filter((t) => t.stream === String(user) && t.kind === kind).map((t) => t.mid);
  const stats = await run(p, () => window.sfu.inbound());
  return stats
    .filter((s) => mids.includes(s.mid))
    .reduce((sum, s) => ({ bytes: sum.bytes + s.bytes, frames: sum.frames + s.frames }), { bytes: 0, frames: 0 });
}

if (insideNamespace) {
  describe('three pages through the forwarding unit, inside the namespace', () => {
    let server: RunningServer;
    let browser: Browser;
    const [ana, ben, cem, stranger] = ['ana', 'ben', 'cem', 'dan'].map((name) => ({ name }) as Person);
    const everyone = [ana, ben, cem, stranger];
    const callers = [ana, ben, cem];
    const others = (me: Person) => callers.filter((p) => p !== me);
    let lounge: VoiceWorld;

    beforeAll(async () => {
      server = await startServer();
      browser = await launchBrowser([
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        '--allow-loopback-in-peer-connection',
        '--autoplay-policy=no-user-gesture-required',
      ]);
      for (const person of everyone) {
        admin('user', 'add', person.name, '--data-dir', server.dataDir);
        person.token = admin('token', person.name, '--data-dir', server.dataDir);
        const session = await fetch(new URL('/api/auth/session', server.chatUrl), {
          headers: { Authorization: `Bearer ${person.token}` },
          signal: AbortSignal.timeout(5_000),
        });
        person.id = ((await session.json()) as { user: { id: number } }).user.id;
        // A page of the voice listener's own origin, so that the socket is same-origin.
        const page = await browser.newPage();
        page.on('pageerror', (e) => console.log(`[${person.name}] page error: ${e.message}`));
        await page.goto(new URL('/', server.voiceUrl).href, { timeout: 10_000 });
        await page.addScriptTag({ path: path.join(repoRoot, 'node_modules/socket.io-client/dist/socket.io.min.js') });
        await page.addScriptTag({ path: path.join(import.meta.dirname, 'sfu-page.js') });
        await inPage(page, ([url, token]) => window.sfu.connect(url, token), [server.voiceUrl, person.token]);
        person.page = page;
      }
      lounge = await serverWithVoiceChannel(server, ana.token, [ben.token, cem.token]);
    }, 90_000);

    afterAll(async () => {
      await browser?.close();
      await server?.stop();
    });

    it("gives each page the others' audio in streams named by their user ids", async () => {
      // The stranger is refused at the join, then offers first all the same.
      const join = { channelId: lounge.channelId, serverId: lounge.serverId };
      await expect(inPage(stranger.page, (j) => window.sfu.request('voice:join', j), join)).rejects.toThrow(
        'Voice channel not found.',
      );
      await run(stranger.page, () => window.sfu.start());
      for (const { page } of callers) {
        await inPage(page, (j) => window.sfu.request('voice:join', j), join);
        await run(page, () => window.sfu.start());
      }
      for (const { name, page } of callers) {
        await waitFor(`${name} is connected`, async () => {
          return (await run(page, () => window.sfu.connectionState())) === 'connected';
        });
      }
      for (const person of callers) {
        const expected = others(person)
          .map((p) => String(p.id))
          .sort();
        await waitFor(`${person.name} has the audio streams ${expected}`, async () => {
          return JSON.stringify(await streamsOf(person.page, 'audio')) === JSON.stringify(expected);
        });
        for (const other of others(person)) {
          await waitFor(`${person.name} receives ${other.name}'s audio`, async () => {
            return (await receivedFrom(person.page, other.id, 'audio')).bytes > 2_000;
          });
        }
      }
    }, 60_000);

    it('gives a session that was never admitted no answer and no media', async () => {
      // By now the three have negotiated and exchanged media, all while the stranger waited.
      const seen = await state(stranger.page);
      expect(seen.sent.offer).toBeGreaterThan(0);
      expect(seen.sent.ice).toBeGreaterThan(0);
      expect(seen.heard).toEqual({ offer: 0, answer: 0, ice: 0 });
      expect(await run(stranger.page, () => window.sfu.hasRemoteDescription())).toBe(false);
      expect(await run(stranger.page, () => window.sfu.inbound())).toEqual([]);
      expect(await run(stranger.page, () => window.sfu.connected())).toBe(true);
    });

    it('forwards a video track added later, and the others decode it', async () => {
      await run(ana.page, () => window.sfu.addScreen());
      for (const { name, page } of [ben, cem]) {
        await waitFor(`${name} has ana's video in her stream`, async () => {
          return (await streamsOf(page, 'video')).includes(String(ana.id));
        });
        await waitFor(`${name} decodes ana's video`, async () => {
          return (await receivedFrom(page, ana.id, 'video')).frames > 10;
        });
      }
    }, 40_000);

    it('stops forwarding the audio of a server-muted user', async () => {
      const mute = (muted: boolean) =>
        inPage(
          ana.page,
          ([serverId, userId, m]) => window.sfu.request('voice:server-mute', { serverId, userId, muted: m }),
          [lounge.serverId, ben.id, muted] as const,
        );
      await mute(true);
      await sleep(1_000); // packets already under way
      const benBefore = await receivedFrom(ana.page, ben.id, 'audio');
      const cemBefore = await receivedFrom(ana.page, cem.id, 'audio');
      await sleep(2_000);
      expect((await receivedFrom(ana.page, ben.id, 'audio')).bytes - benBefore.bytes).toBeLessThan(200);
      expect((await receivedFrom(ana.page, cem.id, 'audio')).bytes - cemBefore.bytes).toBeGreaterThan(2_000);
      await mute(false);
      await waitFor("ben's audio reaches ana again", async () => {
        return (await receivedFrom(ana.page, ben.id, 'audio')).bytes - benBefore.bytes > 2_000;
      });
    }, 30_000);

    it("drops the tracks of a page that leaves from the others' descriptions", async () => {
      expect(await liveStreams(ana.page)).toEqual([`audio:${ben.id}`, `audio:${cem.id}`].sort());
      expect(await liveStreams(ben.page)).toEqual([`audio:${ana.id}`, `audio:${cem.id}`, `video:${ana.id}`].sort());
      await run(cem.page, () => window.sfu.leave());
      await waitFor("ana's description drops cem", async () => {
        return JSON.stringify(await liveStreams(ana.page)) === JSON.stringify([`audio:${ben.id}`]);
      });
      await waitFor("ben's description drops cem", async () => {
        return JSON.stringify(await liveStreams(ben.page)) === JSON.stringify([`audio:${ana.id}`, `video:${ana.id}`]);
      });
    }, 30_000);

    it('ends the session of a user whose last voice socket goes', async () => {
      await run(ben.page, () => window.sfu.disconnect());
      await waitFor("ana's description drops ben", async () => (await liveStreams(ana.page)).length === 0);
    }, 30_000);

    it('had no signalling errors on any page', async () => {
      for (const { name, page } of everyone) expect((await state(page)).errors, name).toEqual([]);
    });
  });
}
