import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const repoRoot = path.resolve(import.meta.dirname, '../..');

export interface RunningServer {
  chatUrl: string;
  voiceUrl: string;
  accountUrl: string;
  dataDir: string;
  // Everything the server printed so far, both streams.
  output(): string;
  stop(): Promise<void>;
  // SIGKILL, as a crash would; the data directory stays for a restart on it.
  kill(): Promise<void>;
}

// Starts kavro-server on free loopback ports with a fresh data directory, or on `dataDir` (which
// stop() then leaves in place).
export async function startServer(extraArgs: string[] = [], dataDir?: string): Promise<RunningServer> {
  const bin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');
  const webRoot = process.env.KAVRO_WEB_ROOT ?? path.join(repoRoot, 'build/web');
  const ownDataDir = dataDir === undefined;
  dataDir ??= mkdtempSync(path.join(tmpdir(), 'kavro-e2e-'));
  const child = spawn(
    bin,
    [
      '--data-dir',
      dataDir,
      '--web-root',
      webRoot,
      '--host',
      '127.0.0.1',
      '--chat-port',
      '0',
      '--voice-port',
      '0',
      '--account-port',
      '0',
      ...extraArgs,
    ],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let printed = '';
  child.stdout.on('data', (chunk: Buffer) => (printed += chunk.toString()));
  child.stderr.on('data', (chunk: Buffer) => (printed += chunk.toString()));
  const urls = await readListenerUrls(child);
  const dir = dataDir;
  return {
    ...urls,
    dataDir: dir,
    output: () => printed,
    async stop() {
      await stopChild(child);
      if (ownDataDir) rmSync(dir, { recursive: true, force: true });
    },
    async kill() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGKILL');
      await exited;
    },
  };
}

// The arguments that start a server on the addresses `server` had, so that its clients find it
// again once it runs on them (after `server` stopped).
export function sameAddresses(server: RunningServer): string[] {
  const port = (url: string) => new URL(url).port;
  return [
    '--chat-port',
    port(server.chatUrl),
    '--voice-port',
    port(server.voiceUrl),
    '--account-port',
    port(server.accountUrl),
  ];
}

function readListenerUrls(
  child: ChildProcessWithoutNullStreams,
): Promise<Pick<RunningServer, 'chatUrl' | 'voiceUrl' | 'accountUrl'>> {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => fail(new Error(`kavro-server did not start in time\n${out}${err}`)), 15_000);
    const fail = (e: Error) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(e);
    };
    child.stderr.on('data', (chunk: Buffer) => (err += chunk.toString()));
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const found = (name: string) => out.match(new RegExp(`kavro-server: ${name} (http://\\S+)`))?.[1];
      const chat = found('chat');
      const voice = found('voice');
      const account = found('account');
      if (chat && voice && account) {
        clearTimeout(timer);
        resolve({ chatUrl: chat, voiceUrl: voice, accountUrl: account });
      }
    });
    child.on('exit', (code) => fail(new Error(`kavro-server exited with ${code}\n${out}${err}`)));
  });
}

function stopChild(child: ChildProcessWithoutNullStreams): Promise<void> {
  if (child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(force);
      resolve();
    });
    child.kill('SIGTERM');
  });
}
