import { execFile } from 'node:child_process';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import type { Socket } from 'socket.io-client';
import { afterAll, describe, expect, it } from 'vitest';
import { admin, sessionUser } from '../support/admin';
import { connectChat, request } from '../support/chat-socket';
import { startServer, type RunningServer } from '../support/kavro-server';

const run = promisify(execFile);
const SENDERS = 20;

interface Sender {
  socket: Socket;
  id: number;
  acked: number[];
}

// Sends until told to stop, keeping the ids of the acknowledged messages; a rate-limit refusal
// waits as long as it says.
async function sendUntil(sender: Sender, to: number, stop: { now: boolean }): Promise<void> {
  for (let n = 0; !stop.now; n++) {
    let ack: Record<string, unknown>;
    try {
      ack = await request(sender.socket, 'message:send', {
        recipientId: to,
        content: `m${n}`,
        replyToId: null,
        mediaIds: [],
      });
    } catch {
      return; // the server went away under it
    }
    const message = ack.message as { id?: number } | undefined;
    if (message?.id) sender.acked.push(message.id);
    else if (typeof ack.retryAfterMs === 'number') await new Promise((r) => setTimeout(r, ack.retryAfterMs as number));
  }
}

// kill -9 while twenty clients send: every message they were told is stored is there after a
// restart on the same data, and the database is whole.
describe('a crash of the service', () => {
  let first: RunningServer | undefined;
  let second: RunningServer | undefined;
  afterAll(async () => {
    await second?.stop();
    await first?.kill();
    if (first) rmSync(first.dataDir, { recursive: true, force: true });
  });

  // Setting up 21 accounts runs the admin command 42 times: slow on a busy machine.
  it('loses no acknowledged message and leaves a whole database', async () => {
    first = await startServer();
    const server = first;
    const tokens: string[] = [];
    for (let i = 0; i <= SENDERS; i++) {
      await admin(server, 'user', 'add', `user${i}`);
      tokens.push(await admin(server, 'token', `user${i}`));
    }
    const recipient = (await sessionUser(server, tokens[0])).id;
    const senders: Sender[] = [];
    for (const token of tokens.slice(1)) {
      senders.push({ socket: await connectChat(server, token), id: (await sessionUser(server, token)).id, acked: [] });
    }
    const stop = { now: false };
    const sending = senders.map((sender) => sendUntil(sender, recipient, stop));
    await new Promise((r) => setTimeout(r, 3_000));
    await server.kill();
    stop.now = true;
    await Promise.all(sending);
    for (const sender of senders) sender.socket.disconnect();
    const acked = senders.reduce((sum, s) => sum + s.acked.length, 0);
    expect(acked).toBeGreaterThan(SENDERS);

    second = await startServer([], server.dataDir);
    const reader = await connectChat(second, tokens[0]);
    for (const sender of senders) {
      const history = await request(reader, 'messages:history', { recipientId: sender.id, limit: 100 });
      const stored = new Set((history.messages as { id: number }[]).map((m) => m.id));
      expect(sender.acked.filter((id) => !stored.has(id))).toEqual([]);
    }
    reader.disconnect();
    const { stdout } = await run('sqlite3', [path.join(server.dataDir, 'kavro.sqlite3'), 'PRAGMA integrity_check;']);
    expect(stdout.trim()).toBe('ok');
  }, 180_000);
});
