import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import type { RunningServer } from './kavro-server';

// The desktop host itself, on the embedded web client, under an X server of its own (xvfb-run),
// driven through the engine's DevTools protocol on a loopback port: the tests read and script its
// page as a user's input would reach it. The host's build names the services at 127.0.0.1:8470
// to 8472, so a test runs the service there, inside a network namespace of its own.
// The host also runs in a process namespace of its own, with its own /proc: the programs it finds
// running are the ones the test runs beside it, whatever else runs on the machine. The X server
// and the namespace outlive the host program, so that a program the host starts in its place (an
// update) comes up on the same screen, where the test follows it.

const repoRoot = path.resolve(import.meta.dirname, '../..');
const WAIT_MS = 30_000;

export interface RunningProgram {
  // Ends the program and waits until it is gone.
  stop(): Promise<void>;
}

export interface DesktopHost {
  // Runs `expression` in the page (an async function body's value is awaited) and returns it.
  evaluate<T = unknown>(expression: string): Promise<T>;
  // Opens the client as the cached session of `token` (with `storage` beside it in local storage)
  // and waits for the main view.
  signIn(server: RunningServer, token: string, storage?: Record<string, string>): Promise<void>;
  // Runs a program named `name` beside the host, where the host looks for running programs.
  runProgram(name: string): Promise<RunningProgram>;
  // Waits until the host program running now has ended and another one shows its page, which is
  // the one driven from then on.
  nextProgram(): Promise<void>;
  // The whole X screen, as a PNG file.
  screenshot(file: string): void;
  stop(): Promise<void>;
}

export function hostBinary(): string {
  if (process.env.KAVRO_HOST_BIN) return process.env.KAVRO_HOST_BIN;
  const server = process.env.KAVRO_SERVER_BIN;
  return server ? path.join(path.dirname(server), 'kavro') : path.join(repoRoot, 'build/bin/kavro');
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The DevTools address of the client's page, other than `previous`.
async function pageSocketUrl(port: number, previous?: string): Promise<string> {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    try {
      const targets = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as {
        type: string;
        url: string;
        webSocketDebuggerUrl: string;
      }[];
      const page = targets.find(
        (t) => t.type === 'page' && t.url.startsWith('kavro://app/') && t.webSocketDebuggerUrl !== previous,
      );
      if (page) return page.webSocketDebuggerUrl;
    } catch {
      // The engine is not listening yet.
    }
    await sleep(200);
  }
  throw new Error('the host page never appeared on its DevTools port');
}

interface DevtoolsLink {
  url: string;
  call: (method: string, params: object) => Promise<unknown>;
  // Settles when the page's program is gone.
  closed: Promise<void>;
  close: () => void;
}

function devtools(url: string): Promise<DevtoolsLink> {
  const socket = new WebSocket(url);
  let next = 0;
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  const closed = new Promise<void>((resolve) => socket.once('close', () => resolve()));
  socket.on('message', (data) => {
    const message = JSON.parse(String(data)) as { id?: number; result?: unknown; error?: { message: string } };
    const waiting = message.id === undefined ? undefined : pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id!);
    if (message.error) waiting.reject(new Error(message.error.message));
    else waiting.resolve(message.result);
  });
  void closed.then(() => {
    for (const waiting of pending.values()) waiting.reject(new Error('the page is gone'));
    pending.clear();
  });
  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.once('open', () =>
      resolve({
        url,
        call: (method, params) =>
          new Promise((done, fail) => {
            const id = ++next;
            pending.set(id, { resolve: done, reject: fail });
            socket.send(JSON.stringify({ id, method, params }));
            setTimeout(() => pending.has(id) && (pending.delete(id), fail(new Error(`${method} timed out`))), WAIT_MS);
          }),
        closed,
        close: () => socket.close(),
      }),
    );
  });
}

function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// The namespace's first process, which unshare forks right after it starts.
async function namespaceInit(unshare: ChildProcess): Promise<number> {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    try {
      const first = readFileSync(`/proc/${unshare.pid}/task/${unshare.pid}/children`, 'utf8').trim().split(' ')[0];
      if (first) return Number(first);
    } catch {
      // Not forked yet.
    }
    await sleep(50);
  }
  throw new Error('the host namespace never started');
}

export async function startDesktopHost(debugPort = 9222): Promise<DesktopHost> {
  const home = mkdtempSync(path.join(tmpdir(), 'kavro-host-e2e-'));
  const runtime = path.join(home, 'runtime');
  spawnSync('mkdir', ['-m', '700', runtime]);
  mkdirSync(path.join(home, 'tmp'));
  const displayFile = path.join(home, 'display');
  // The session lasts until its input ends: the host starts in the background, and whatever takes
  // its place later runs on the same X server.
  const session = 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$0"; "$1" & exec cat > /dev/null';
  // The namespace's first process is a shell of its own: the X server tells xvfb-run that it is
  // ready only when its parent is not process 1. The shell hands its input on to the session.
  const first = 'exec 3<&0; xvfb-run -a -s "-screen 0 1280x800x24" sh -c "$0" "$1" "$2" <&3 3<&- & wait';
  const child: ChildProcess = spawn(
    'unshare',
    [...['--pid', '--fork', '--mount-proc', '--kill-child'], 'sh', '-c', first, session, displayFile, hostBinary()],
    {
      env: {
        ...process.env,
        HOME: home,
        XDG_RUNTIME_DIR: runtime,
        XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        TMPDIR: path.join(home, 'tmp'),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      },
      stdio: ['pipe', 'inherit', 'inherit'],
      // Its own process group: stopping it ends the namespace and everything in it.
      detached: true,
    },
  );
  const programs: ChildProcess[] = [];
  // Everything started here ends, and its files go.
  const end = async (): Promise<void> => {
    for (const program of programs) {
      program.stdin?.end();
      await waitForExit(program, 5_000);
    }
    if (child.pid) {
      // The end of the session's input ends the X server; the namespace goes with its first process.
      child.stdin?.end();
      if (!(await waitForExit(child, 5_000))) {
        process.kill(-child.pid, 'SIGKILL');
        await waitForExit(child, 5_000);
      }
    }
    rmSync(home, { recursive: true, force: true });
  };
  let init: number;
  let link: DevtoolsLink;
  try {
    init = await namespaceInit(child);
    link = await devtools(await pageSocketUrl(debugPort));
  } catch (error) {
    await end();
    throw error;
  }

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
  const loaded = () =>
    until('loaded its page', `location.origin === 'kavro://app' && document.readyState === 'complete'`);
  try {
    await loaded();
  } catch (error) {
    link.close();
    await end();
    throw error;
  }

  return {
    evaluate,
    async signIn(server, token, storage = {}) {
      const session = await fetch(new URL('/api/auth/session', server.chatUrl), {
        headers: { Authorization: `Bearer ${token}` },
      });
      const { user } = (await session.json()) as { user: unknown };
      const stored = {
        kavro_token: token,
        kavro_user: JSON.stringify(user),
        kavro_needs_setup: '0',
        'kavro.locale': 'en',
        ...storage,
      };
      await evaluate(`(() => {
        for (const [key, value] of Object.entries(${JSON.stringify(stored)})) localStorage.setItem(key, value);
        location.reload();
      })()`);
      await until('showed the main view', `Boolean(document.querySelector('.user-card'))`);
    },
    async runProgram(name) {
      const folder = path.join(home, 'programs');
      mkdirSync(folder, { recursive: true });
      // A copy of cat under that name: it runs until its input ends.
      const file = path.join(folder, name);
      copyFileSync('/usr/bin/cat', file);
      const program = spawn('nsenter', ['--target', String(init), '--pid', '--mount', '--', file], {
        stdio: ['pipe', 'ignore', 'inherit'],
      });
      programs.push(program);
      return {
        async stop() {
          program.stdin?.end();
          if (!(await waitForExit(program, 5_000))) program.kill('SIGKILL');
        },
      };
    },
    async nextProgram() {
      const before = link;
      const ended = await Promise.race([before.closed.then(() => true), sleep(WAIT_MS).then(() => false)]);
      if (!ended) throw new Error('the host program never ended');
      link = await devtools(await pageSocketUrl(debugPort, before.url));
      await loaded();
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
      await end();
    },
  };
}
