import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { admin, sessionUser, userWithToken } from '../support/admin';
import { launchBrowser } from '../support/browser';
import { connectChat, recordPushes, request, type Received } from '../support/chat-socket';
import { startDesktopHost, type DesktopHost } from '../support/desktop-host';
import { configFile, type FixtureProcess } from '../support/fixture-process';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';
import { fixtureTrack, linkMusic, musicServiceSettings, startMusicService } from '../support/music-service';
import { openSignedIn } from '../support/signed-in-page';

// The desktop host under an X server of its own, signed in as Ada, while a program named like a
// known game runs and her linked music service plays a track: her friend Bob, in a browser, sees
// "Counter-Strike 2" as her activity, with its icon from the icon service (a local folder served
// on loopback), and the track beside it; once the game ends, the track is what he sees. Then the
// service raises the minimum version and the host shows its forced-update screen. The host's
// build reaches the service at its default ports, so the test runs in a loopback-only network
// namespace.

const inside = runsInLoopbackNamespace(import.meta.url, 'the desktop host', 240_000);
const WAIT = { timeout: 30_000 };
const shots = process.env.KAVRO_SHOTS_DIR;

if (inside) {
  describe('the desktop host, inside the namespace', () => {
    let server: RunningServer;
    let icons: Server;
    let host: DesktopHost;
    let game: ChildProcess;
    let browser: Browser;
    let bob: Page;
    let folder: string;
    let music: FixtureProcess;
    let config: { path: string; remove(): void };
    let bobHears: Received<{ userId: number; activities: Record<string, unknown>[] }>[];
    let bobSocket: Socket;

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
      server = await startServer([
        ...['--chat-port', '8470', '--voice-port', '8471', '--account-port', '8472'],
        ...['--activity-icon-base', `http://127.0.0.1:${iconPort}`, '--config', config.path],
      ]);
      const adaToken = await userWithToken(server, 'ada', 'Ada');
      const bobToken = await userWithToken(server, 'bob', 'Bob');
      const bobId = (await sessionUser(server, bobToken)).id;
      const adaSocket = await connectChat(server, adaToken);
      bobSocket = await connectChat(server, bobToken);
      bobHears = recordPushes(bobSocket, ['activity:update']);
      expect(await request(bobSocket, 'friend:request', 'ada')).not.toHaveProperty('error');
      expect(await request(adaSocket, 'friend:accept', bobId)).not.toHaveProperty('error');
      adaSocket.disconnect();
      await linkMusic(server, adaToken);

      // A program named like a known game.
      const gameFile = path.join(folder, 'cs2.exe');
      copyFileSync('/bin/sleep', gameFile);
      game = spawn(gameFile, ['300'], { stdio: 'ignore' });

      host = await startDesktopHost();
      await host.signIn(server, adaToken);

      browser = await launchBrowser();
      bob = await browser.newPage({ viewport: { width: 1200, height: 800 } });
      await openSignedIn(bob, server, bobToken, { 'kavro.locale': 'en' });
    });

    afterAll(async () => {
      game?.kill('SIGKILL');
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
        .poll(() => line.locator('img.al-logo').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0), WAIT)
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
      const heard = () => bobHears.at(-1)?.payload.activities ?? [];
      await expect.poll(() => heard().map((a) => a.name), WAIT).toEqual(['Counter-Strike 2', 'Spotify']);
      expect(heard()[1]).toMatchObject({ activity_type: 'listening', name: 'Spotify', source: 'spotify', ...fixtureTrack });

      game.kill('SIGKILL');
      await line.waitFor({ state: 'detached', ...WAIT });
      const listening = bob.locator('.activity-line').filter({ hasText: 'Spotify' });
      await listening.waitFor({ state: 'visible', ...WAIT });
      expect(await listening.getAttribute('title')).toBe('listening: Spotify');
    });

    it('shows the forced-update screen in the host once the minimum rises', async () => {
      await admin(server, 'version', 'set', '--minimum', '9.0.0', '--latest', '9.0.0');
      await expect
        .poll(
          () => host.evaluate<string>(`(window.dispatchEvent(new Event('focus')), document.querySelector('h1')?.textContent ?? '')`),
          WAIT,
        )
        .toBe('Update required');
      expect(await host.evaluate<string>(`document.querySelector('.session-card .btn--primary')?.textContent?.trim()`)).toBe(
        'Download now',
      );
      if (shots) host.screenshot(path.join(shots, 'forced-update-host.png'));
    });
  });
}
