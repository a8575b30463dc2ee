import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import type { RunningServer } from './kavro-server';

// The desktop host itself, on the embedded web client, under an X server of its own (xvfb-run),
// driven through the engine's DevTools protocol on a loopback port: the tests read and script its
// page as a user's input would reach it. The host's build names the services at 127.0.0.1:8470
// to 8472, so a test runs the service there, inside a network namespace of its own.

const repoRoot = path.resolve(import.meta.dirname, '../..');
const WAIT_MS = 30_000;

export interface DesktopHost {
  // Runs `expression` in the page (an async function body's value is awaited) and returns it.
  evaluate<T = unknown>(expression: string): Promise<T>;
  // Opens the client as the cached session of `token` and waits for the main view.
  signIn(server: RunningServer, token: string): Promise<void>;
  // The whole X screen, as a PNG file.
  screenshot(file: string): void;
  stop(): Promise<void>;
}

function hostBinary(): string {
  if (process.env.KAVRO_HOST_BIN) return process.env.KAVRO_HOST_BIN;
  const server = process.env.KAVRO_SERVER_BIN;
  return server ? path.join(path.dirname(server), 'kavro') : path.join(repoRoot, 'build/bin/kavro');
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function pageSocketUrl(port: number): Promise<string> {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    try {
      const targets = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as {
        type: string;
        url: string;
        webSocketDebuggerUrl: string;
      }[];
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith('kavro://app/'));
      if (page) return page.webSocketDebuggerUrl;
    } catch {
      // The engine is not listening yet.
    }
    await sleep(200);
  }
  throw new Error('the host page never appeared on its DevTools port');
}

function devtools(url: string): Promise<{ call: (method: string, params: object) => Promise<unknown>; close: () => void }> {
  const socket = new WebSocket(url);
  let next = 0;
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  socket.on('message', (data) => {
    const message = JSON.parse(String(data)) as { id?: number; result?: unknown; error?: { message: string } };
    const waiting = message.id === undefined ? undefined : pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id!);
    if (message.error) waiting.reject(new Error(message.error.message));
    else waiting.resolve(message.result);
  });
  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.once('open', () =>
      resolve({
        call: (method, params) =>
          new Promise((done, fail) => {
            const id = ++next;
            pending.set(id, { resolve: done, reject: fail });
            socket.send(JSON.stringify({ id, method, params }));
            setTimeout(() => pending.has(id) && (pending.delete(id), fail(new Error(`${method} timed out`))), WAIT_MS);
          }),
        close: () => socket.close(),
      }),
    );
  });
}

export async function startDesktopHost(debugPort = 9222): Promise<DesktopHost> {
  const home = mkdtempSync(path.join(tmpdir(), 'kavro-host-e2e-'));
  const runtime = path.join(home, 'runtime');
  spawnSync('mkdir', ['-m', '700', runtime]);
  const displayFile = path.join(home, 'display');
  const child: ChildProcess = spawn(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24', 'sh', '-c', 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$0"; exec "$1"', displayFile, hostBinary()],
    {
      env: {
        ...process.env,
        HOME: home,
        XDG_RUNTIME_DIR: runtime,
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      },
      stdio: ['ignore', 'inherit', 'inherit'],
      // Its own process group: stopping it ends the host, its engine and the X server.
      detached: true,
    },
  );
  const link = await devtools(await pageSocketUrl(debugPort));

  const evaluate = async <T>(expression: string): Promise<T> => {
    const answer = (await link.call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true })) as {
      result: { value?: T };
      exceptionDetails?: { text: string; exception?: { description?: string } };
    };
    if (answer.exceptionDetails) {
      throw new Error(answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text);
    }
    return answer.result.value as T;
  };

  // Until its page has loaded, the engine's first empty document stands in its place.
  const until = async (what: string, check: string): Promise<void> => {
    const deadline = Date.now() + WAIT_MS;
    while (Date.now() < deadline) {
      try {
        if (await evaluate<boolean>(check)) return;
      } catch {
        // Between documents.
      }
      await sleep(200);
    }
    throw new Error(`the host never ${what}`);
  };
  await until('loaded its page', `location.origin === 'kavro://app' && document.readyState === 'complete'`);

  return {
    evaluate,
    async signIn(server, token) {
      const session = await fetch(new URL('/api/auth/session', server.chatUrl), { headers: { Authorization: `Bearer ${token}` } });
      const { user } = (await session.json()) as { user: unknown };
      await evaluate(`(() => {
        localStorage.setItem('kavro_token', ${JSON.stringify(token)});
        localStorage.setItem('kavro_user', ${JSON.stringify(JSON.stringify(user))});
        localStorage.setItem('kavro_needs_setup', '0');
        localStorage.setItem('kavro.locale', 'en');
        location.reload();
      })()`);
      await until('showed the main view', `Boolean(document.querySelector('.user-card'))`);
    },
    screenshot(file) {
      const [display, authority] = readFileSync(displayFile, 'utf8').split('\n');
      const shot = spawnSync('import', ['-window', 'root', file], {
        env: { ...process.env, DISPLAY: display, XAUTHORITY: authority },
      });
      if (shot.status !== 0) throw new Error(`import failed: ${shot.stderr}`);
    },
    async stop() {
      link.close();
      if (child.exitCode === null && child.pid) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        process.kill(-child.pid, 'SIGTERM');
        const force = setTimeout(() => child.pid && process.kill(-child.pid, 'SIGKILL'), 5_000);
        await exited;
        clearTimeout(force);
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
