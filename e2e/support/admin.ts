import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import type { RunningServer } from './kavro-server';

const run = promisify(execFile);
const repoRoot = path.resolve(import.meta.dirname, '../..');
const serverBin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');

// `kavro-server admin ...` on the running server's data directory; its stdout, trimmed.
export async function admin(server: RunningServer, ...args: string[]): Promise<string> {
  const { stdout } = await run(serverBin, ['admin', ...args, '--data-dir', server.dataDir], { timeout: 30_000 });
  return stdout.trim();
}

// A new account and a bearer token for it.
export async function userWithToken(server: RunningServer, username: string, displayName: string): Promise<string> {
  await admin(server, 'user', 'add', username, displayName);
  return admin(server, 'token', username);
}

export async function sessionUser(
  server: RunningServer,
  token: string,
): Promise<Record<string, unknown> & { id: number }> {
  const response = await fetch(new URL('/api/auth/session', server.chatUrl), {
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok) throw new Error(`session answered ${response.status}`);
  return ((await response.json()) as { user: Record<string, unknown> & { id: number } }).user;
}
