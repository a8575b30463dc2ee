import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { admin, sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { connectChat, recordPushes, request, type Received } from '../support/chat-socket';
import { startDesktopHost, type DesktopHost, type RunningProgram } from '../support/desktop-host';
import { configFile, type FixtureProcess } from '../support/fixture-process';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { fixtureTrack, linkMusic, musicServiceSettings, startMusicService } from '../support/music-service';
import { openSignedIn } from '../support/signed-in-page';

// The desktop host under an X server of its own, signed in as Ada, while a program named like a
// known game runs beside it (under its native name, as on Linux) and her linked music service
// plays a track: her friend Bob, in a browser, sees "Counter-Strike 2" as her activity, with its
// icon from the icon service (a local folder served on loopback), and the track beside it. After
// the chat service restarts, her activity is shared again. Once the game ends, the track is what
// he sees; while the music service hangs, the host's own music-player row stands in for it. Then
// the service raises the minimum version: the host shows its forced-update screen and shares
// nothing more, not even what a poll still under way finds. The host's build reaches the service
// at its default ports, so the test runs in a loopback-only network namespace, and the host in a
// process namespace of its own, so that only the programs run here are found.

const inside = runsInLoopbackNamespace(import.meta.url, 'the desktop host', 300_000);
const WAIT = { timeout: 30_000 };
const shots = process.env.KAVRO_SHOTS_DIR;

type ActivityPush = { userId: number; activities: Record<string, unknown>[] };

if (inside) {
  describe('the desktop host, inside the namespace', () => {
    let server: RunningServer;
    let serverArgs: string[];
    let icons: Server;
    let host: DesktopHost;
    let game: RunningProgram;
    let player: RunningProgram;
    let browser: Browser;
    let bob: Page;
    let folder: string;
    let music: FixtureProcess;
    let config: { path: string; remove(): void };
    let adaToken: string;
    let bobToken: string;
    let adaId: number;
    let bobHears: Received<ActivityPush>[];
    let bobSocket: Socket;

    // Bob's chat socket, hearing Ada's activity from now on.
    const listenAsBob = async (): Promise<void> => {
      bobSocket?.disconnect();
      bobSocket = await connectChat(server, bobToken);
      bobHears = recordPushes(bobSocket, ['activity:update']);
    };
    const heardOfAda = () => bobHears.filter((push) => push.payload.userId === adaId);
    const lastHeard = () => heardOfAda().at(-1)?.payload.activities ?? [];
    // What the service shares of Ada, as Bob's friend list reads it.
    const sharedOfAda = async (): Promise<unknown[]> => {
      const answer = (await request(bobSocket, 'friend:list')) as { friends: { id: number; activities?: unknown[] }[] };
      return answer.friends.find((f) => f.id === adaId)?.activities ?? [];
    };

    beforeAll(async () => {
      folder = mkdtempSync(path.join(tmpdir(), 'kavro-host-activity-'));
      // The icon service: a folder of icons by slug and colour.
      const iconFolder = path.join(folder, 'icons');
      mkdirSync(path.join(iconFolder, 'counterstrike'), { recursive: true });
      writeFileSync(
        path.join(iconFolder, 'counterstrike/F2A900'),
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#F2A900"/></svg>',
      );
      icons = createServer((req, res) => {
        const file = path.join(iconFolder, path.normalize(req.url ?? '/').replace(/^(\.\.[/\\])+/, ''));
        if (!file.startsWith(iconFolder + path.sep) || !existsSync(file)) return void res.writeHead(404).end();
        res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
        res.end(readFileSync(file));
      });
      await new Promise<void>((resolve) => icons.listen(0, '127.0.0.1', resolve));
      const iconPort = (icons.address() as { port: number }).port;

      music = await startMusicService();
      config = configFile(musicServiceSettings(music));
      serverArgs = [
        ...['--chat-port', '8470', '--voice-port', '8471', '--account-port', '8472'],
        ...['--activity-icon-base', `http://127.0.0.1:${iconPort}`, '--config', config.path],
      ];
      const dataDir = path.join(folder, 'data');
      mkdirSync(dataDir);
      server = await startServer(serverArgs, dataDir);
      adaToken = await userWithToken(server, 'ada', 'Ada');
      bobToken = await userWithToken(server, 'bob', 'Bob');
      adaId = (await sessionUser(server, adaToken)).id;
      const bobId = (await sessionUser(server, bobToken)).id;
      const adaSocket = await connectChat(server, adaToken);
      await listenAsBob();
      expect(await request(bobSocket, 'friend:request', 'ada')).not.toHaveProperty('error');
      expect(await request(adaSocket, 'friend:accept', bobId)).not.toHaveProperty('error');
      adaSocket.disconnect();
      await linkMusic(server, adaToken);

      host = await startDesktopHost();
      game = await host.runProgram('cs2');
      await host.signIn(server, adaToken);

      browser = await launchBrowser();
      bob = await browser.newPage({ viewport: { width: 1200, height: 800 } });
      await openSignedIn(bob, server, bobToken, { 'kavro.locale': 'en' });
    });

    afterAll(async () => {
      await game?.stop();
      await player?.stop();
      await host?.stop();
      await browser?.close();
      bobSocket?.disconnect();
      await server?.stop();
      await music?.stop();
      config?.remove();
      await new Promise((resolve) => icons?.close(resolve));
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    it('shows the running game as her activity at her friend, with its icon', async () => {
      const line = bob.locator('.activity-line').filter({ hasText: 'Counter-Strike 2' });
      await line.waitFor({ state: 'visible', ...WAIT });
      expect(await line.getAttribute('title')).toBe('playing: Counter-Strike 2');
      await expect
        .poll(
          () => line.locator('img.al-logo').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0),
          WAIT,
        )
        .toBe(true);
      await expect.poll(() => line.textContent(), WAIT).toMatch(/· for \d+ sec/);
      // Her own card in the host says the same.
      await expect
        .poll(() => host.evaluate<string>(`document.querySelector('.user-card .line')?.textContent ?? ''`), WAIT)
        .toContain('Counter-Strike 2');
      if (shots) {
        mkdirSync(shots, { recursive: true });
        host.screenshot(path.join(shots, 'titlebar-host.png'));
        await bob.screenshot({ path: path.join(shots, 'activity-at-friend.png') });
      }

      // The track rides along as her second activity, as the music service reads it.
      const names = () => lastHeard().map((a) => a.name);
      await expect.poll(names, WAIT).toEqual(['Counter-Strike 2', 'Spotify']);
      expect(lastHeard()[1]).toMatchObject({
        activity_type: 'listening',
        name: 'Spotify',
        source: 'spotify',
        ...fixtureTrack,
      });
    });

    it('shares her activity again once the chat service is back', async () => {
      // A crash and a restart: the service forgets what every connection shared.
      await server.kill();
      server = await startServer(serverArgs, server.dataDir);
      await listenAsBob();
      await expect
        .poll(async () => (await sharedOfAda()).map((a) => (a as { name: string }).name), WAIT)
        .toEqual(['Counter-Strike 2', 'Spotify']);
      await bob.reload();
      await bob
        .locator('.activity-line')
        .filter({ hasText: 'Counter-Strike 2' })
        .waitFor({ state: 'visible', ...WAIT });
    });

    it('shows the track alone once the game ends, and the player the host sees while the music service hangs', async () => {
      await game.stop();
      await bob
        .locator('.activity-line')
        .filter({ hasText: 'Counter-Strike 2' })
        .waitFor({ state: 'detached', ...WAIT });
      const listening = bob.locator('.activity-line').filter({ hasText: 'Spotify' });
      await listening.waitFor({ state: 'visible', ...WAIT });
      expect(await listening.getAttribute('title')).toBe('listening: Spotify');
      await expect.poll(() => lastHeard().map((a) => a.source), WAIT).toEqual(['spotify']);

      // The music service stops answering while the player runs: the host's own row of the
      // player is shared in place of the track it can no longer read.
      music.pause();
      player = await host.runProgram('spotify');
      await expect
        .poll(() => lastHeard(), { timeout: 45_000 })
        .toEqual([{ activity_type: 'listening', name: 'Spotify', started_at: expect.any(Number) }]);
    });

    it('shows the forced-update screen in the host once the minimum rises, and shares nothing after it', async () => {
      await admin(server, 'version', 'set', '--minimum', '9.0.0', '--latest', '9.0.0');
      // Each focus also starts a poll, which waits on the hanging music service.
      await expect
        .poll(
          () =>
            host.evaluate<string>(
              `(window.dispatchEvent(new Event('focus')), document.querySelector('h1')?.textContent ?? '')`,
            ),
          { ...WAIT, interval: 1_000 },
        )
        .toBe('Update required');
      expect(
        await host.evaluate<string>(`document.querySelector('.session-card .btn--primary')?.textContent?.trim()`),
      ).toBe('Download now');
      if (shots) host.screenshot(path.join(shots, 'forced-update-host.png'));
      await expect.poll(lastHeard, WAIT).toEqual([]);
      const cleared = heardOfAda().length;

      // The music service answers again, and the polls that waited on it end.
      const played = music
        .output()
        .split('\n')
        .filter((line) => line.startsWith('played')).length;
      music.resume();
      await expect
        .poll(
          () =>
            music
              .output()
              .split('\n')
              .filter((line) => line.startsWith('played')).length,
          WAIT,
        )
        .toBeGreaterThan(played);
      for (let i = 0; i < 10; i++) {
        expect(await sharedOfAda()).toEqual([]);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      expect(heardOfAda().slice(cleared)).toEqual([]);
    });
  });
}
