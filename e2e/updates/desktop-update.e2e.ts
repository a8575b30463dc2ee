import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { admin, userWithToken } from '../support/admin';
import { hostBinary, startDesktopHost, type DesktopHost } from '../support/desktop-host';
import { startServer, type RunningServer } from '../support/kavro-server';
import { runsInLoopbackNamespace } from '../support/loopback-namespace';

// The desktop host updates itself from the plain-http loopback service that `make run` starts:
// the service offers version 9.0.0, whose installer is the built host program itself, signed with
// the test tree's own key. The banner's Update and the forced screen's "Download now" each end the
// running program and leave the new one running in its place, on its page. An installer address
// off the service is refused, and the screen says why. The host's build reaches the service at
// its default ports, so the test runs in a loopback-only network namespace (and the host in a
// process namespace of its own).

const inside = runsInLoopbackNamespace(import.meta.url, 'updating the desktop host', 360_000);
const WAIT = { timeout: 30_000 };
// A download, the old program's end and the new one's start with its page.
const INSTALL_MS = 120_000;
const binDir = path.dirname(hostBinary());
// The test tree makes its own signing pair and its programs trust it.
const signingKey = path.join(binDir, '..', 'update-test-key');

const focusAnd = (expression: string) => `(window.dispatchEvent(new Event('focus')), ${expression})`;

if (inside) {
  describe('the desktop host updates itself, inside the namespace', () => {
    let server: RunningServer;
    let host: DesktopHost;
    let folder: string;

    // The running program ends and a new one shows its page; a refusal shown meanwhile fails.
    async function replaced(): Promise<void> {
      const deadline = Date.now() + WAIT.timeout;
      while (Date.now() < deadline) {
        let refusal: string | null;
        try {
          refusal = await host.evaluate<string | null>(
            `document.querySelector('.toast--danger, [role="alert"]')?.textContent?.trim() || null`,
          );
        } catch {
          break; // the page is gone with its program
        }
        if (refusal) throw new Error(`the update was refused: ${refusal}`);
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      await host.nextProgram();
    }

    beforeAll(async () => {
      if (!existsSync(signingKey))
        throw new Error(`no signing key at ${signingKey}: configure the test tree with KAVRO_UPDATE_TEST_KEY=ON`);
      folder = mkdtempSync(path.join(tmpdir(), 'kavro-host-update-'));
      const installers = path.join(folder, 'installers');
      mkdirSync(installers);
      const installer = path.join(installers, 'Kavro_9.0.0_amd64.AppImage');
      copyFileSync(hostBinary(), installer);
      execFileSync(path.join(binDir, 'kavro-sign-installer'), ['sign', signingKey, installer, '9.0.0']);
      server = await startServer([
        ...['--chat-port', '8470', '--voice-port', '8471', '--account-port', '8472'],
        ...['--installer-dir', installers],
      ]);
      const token = await userWithToken(server, 'ada', 'Ada');
      host = await startDesktopHost();
      await host.signIn(server, token);
    });

    afterAll(async () => {
      await host?.stop();
      await server?.stop();
      if (folder) rmSync(folder, { recursive: true, force: true });
    });

    it(
      "installs the newer version from the banner's Update, and the new program takes the old one's place",
      async () => {
        await admin(server, 'version', 'set', '--latest', '9.0.0');
        const banner = `document.querySelector('.update-banner')?.textContent ?? ''`;
        await expect
          .poll(() => host.evaluate<string>(focusAnd(banner)), { ...WAIT, interval: 1_000 })
          .toContain('Version 9.0.0 is available');
        await host.evaluate(`document.querySelector('.update-banner .action').click()`);
        await replaced();
        // Signed in as before, on the copy that is still this version: the banner again.
        await expect
          .poll(() => host.evaluate<boolean>(`Boolean(document.querySelector('.user-card'))`), WAIT)
          .toBe(true);
        await expect
          .poll(() => host.evaluate<string>(focusAnd(banner)), { ...WAIT, interval: 1_000 })
          .toContain('Version 9.0.0 is available');
      },
      INSTALL_MS,
    );

    it('refuses an installer address off the service and says why', async () => {
      await admin(server, 'version', 'set', '--minimum', '9.0.0', '--setup-url', 'http://kavro.example/KavroSetup.exe');
      const heading = `document.querySelector('h1')?.textContent ?? ''`;
      await expect
        .poll(() => host.evaluate<string>(focusAnd(heading)), { ...WAIT, interval: 1_000 })
        .toBe('Update required');
      expect(
        await host.evaluate<string>(`document.querySelector('.session-card .btn--primary').textContent.trim()`),
      ).toBe('Download now');
      await host.evaluate(`document.querySelector('.session-card .btn--primary').click()`);
      const alert = `document.querySelector('.session-card [role="alert"]')?.textContent?.trim() ?? ''`;
      await expect
        .poll(() => host.evaluate<string>(alert), WAIT)
        .toBe(
          'Invalid update URL (origin not allowed): installers come only from http://127.0.0.1:8470/ or ' +
            'http://127.0.0.1:8472/, not from http://kavro.example/Kavro_9.0.0_amd64.AppImage',
        );
    });

    it(
      'installs the newer version from the forced screen as well',
      async () => {
        await admin(server, 'version', 'set', '--setup-url', 'http://127.0.0.1:8470/KavroSetup.exe');
        // Retry until a check has brought the service's own address to the screen; the host then
        // ends while it installs.
        const retry = focusAnd(`document.querySelector('.session-card .btn--primary:not(:disabled)')?.click()`);
        const deadline = Date.now() + WAIT.timeout;
        let gone = false;
        while (!gone && Date.now() < deadline) {
          gone = await host.evaluate(retry).then(
            () => false,
            () => true,
          );
          if (!gone) await new Promise((resolve) => setTimeout(resolve, 1_000));
        }
        await host.nextProgram();
        const heading = `document.querySelector('h1')?.textContent ?? ''`;
        await expect
          .poll(() => host.evaluate<string>(focusAnd(heading)), { ...WAIT, interval: 1_000 })
          .toBe('Update required');
      },
      INSTALL_MS,
    );
  });
}
