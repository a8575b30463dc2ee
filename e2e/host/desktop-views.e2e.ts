import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { startDesktopHost, type DesktopHost } from '../support/desktop-host';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';

// The desktop host's own views, signed in as Ada with streamer mode on, against a service without
// a music service: the title bar's maximise button becomes a restore button while the window is
// maximised (however it got there), the friends page blurs names as the direct-message list does,
// and the music block says there is no music service before anything is clicked. The host's build
// reaches the service at its default ports, so the test runs in a loopback-only network namespace.

const inside = runsInLoopbackNamespace(import.meta.url, "the desktop host's views", 180_000);
const WAIT = { timeout: 30_000 };
const shots = process.env.KAVRO_SHOTS_DIR;

const clickButton = (text: string) =>
  `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)}).click()`;

if (inside) {
  describe("the desktop host's views, inside the namespace", () => {
    let server: RunningServer;
    let host: DesktopHost;
    let bobSocket: Socket;

    beforeAll(async () => {
      server = await startServer(['--chat-port', '8470', '--voice-port', '8471', '--account-port', '8472']);
      const adaToken = await userWithToken(server, 'ada', 'Ada');
      const bobToken = await userWithToken(server, 'bob', 'Bob');
      const bobId = (await sessionUser(server, bobToken)).id;
      const adaSocket = await connectChat(server, adaToken);
      bobSocket = await connectChat(server, bobToken);
      expect(await request(bobSocket, 'friend:request', 'ada')).not.toHaveProperty('error');
      expect(await request(adaSocket, 'friend:accept', bobId)).not.toHaveProperty('error');
      adaSocket.disconnect();
      host = await startDesktopHost();
      await host.signIn(server, adaToken, { 'kavro.streamerMode': '1' });
    });

    afterAll(async () => {
      await host?.stop();
      bobSocket?.disconnect();
      await server?.stop();
    });

    it('turns the maximise button into a restore button while the window is maximised', async () => {
      const maximise = `document.querySelectorAll('.window-controls .wc')[1]`;
      const label = () => host.evaluate<string>(`${maximise}.getAttribute('aria-label') + ' / ' + ${maximise}.title`);
      expect(await label()).toBe('Maximize / Maximize');
      await host.evaluate(`${maximise}.click()`);
      await expect.poll(label, WAIT).toBe('Restore / Restore');
      if (shots) {
        mkdirSync(shots, { recursive: true });
        host.screenshot(path.join(shots, 'titlebar-maximised.png'));
      }
      await host.evaluate(`${maximise}.click()`);
      await expect.poll(label, WAIT).toBe('Maximize / Maximize');
      // A double click on the bar itself toggles it too, and the button follows.
      const doubleClick = `document.querySelector('.titlebar').dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 2, bubbles: true }))`;
      await host.evaluate(doubleClick);
      await expect.poll(label, WAIT).toBe('Restore / Restore');
      await host.evaluate(doubleClick);
      await expect.poll(label, WAIT).toBe('Maximize / Maximize');
    });

    it('blurs the names on the friends page in streamer mode, as in the direct-message list', async () => {
      const names = `[...document.querySelectorAll('.row .name')].map((n) => n.textContent + ':' + n.classList.contains('sm-redact'))`;
      await expect.poll(() => host.evaluate<string[]>(names), WAIT).toEqual(['Bob:true']);
      if (shots) host.screenshot(path.join(shots, 'friends-streamer-mode.png'));
    });

    it('says that the service has no music service before anything is clicked', async () => {
      await host.evaluate(`document.querySelector('.user-card button[aria-label="Settings"]').click()`);
      await expect
        .poll(
          () =>
            host.evaluate<boolean>(
              `Boolean([...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Privacy'))`,
            ),
          WAIT,
        )
        .toBe(true);
      await host.evaluate(clickButton('Privacy'));
      const block = `document.querySelector('.music')?.textContent ?? ''`;
      await expect.poll(() => host.evaluate<string>(block), WAIT).toContain("Spotify isn't set up on this service.");
      expect(
        await host.evaluate<string[]>(
          `[...document.querySelectorAll('.music button')].map((b) => b.textContent.trim())`,
        ),
      ).toEqual([]);
      if (shots) host.screenshot(path.join(shots, 'music-block-unavailable.png'));
    });
  });
}
