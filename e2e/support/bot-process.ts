import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import path from 'node:path';
import type { RunningServer } from './kavro-server';

const script = path.join(import.meta.dirname, 'ping-bot.mjs');

export type BotLine = Record<string, unknown>;

export interface BotProcess {
  readonly lines: BotLine[];
  // The first line that passes `check`, waiting for it up to `timeoutMs`.
  waitFor(check: (line: BotLine) => boolean, what: string, timeoutMs?: number): Promise<BotLine>;
  // Has the bot post `content` in the channel; it reports the answer as {postedTo, status, error}.
  post(channelId: number, content: string): void;
  stop(): Promise<void>;
}

// The test bot of ping-bot.mjs, signed in with `token`, started as a process of its own.
export function startPingBot(server: RunningServer, token: string): BotProcess {
  const child: ChildProcessWithoutNullStreams = spawn(process.execPath, [script], {
    env: { ...process.env, KAVRO_BASE: server.chatUrl, KAVRO_BOT_TOKEN: token },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines: BotLine[] = [];
  let buffered = '';
  let errors = '';
  child.stdout.on('data', (chunk: Buffer) => {
    buffered += chunk.toString();
    let end: number;
    while ((end = buffered.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buffered.slice(0, end)) as BotLine);
      buffered = buffered.slice(end + 1);
    }
  });
  child.stderr.on('data', (chunk: Buffer) => (errors += chunk.toString()));
  return {
    lines,
    async waitFor(check, what, timeoutMs = 15_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = lines.find(check);
        if (found) return found;
        if (Date.now() > deadline || child.exitCode !== null) {
          throw new Error(`the bot never reported ${what}: ${JSON.stringify(lines)} ${errors}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    post(channelId, content) {
      child.stdin.write(`${JSON.stringify({ post: channelId, content })}\n`);
    },
    stop() {
      if (child.exitCode !== null) return Promise.resolve();
      return new Promise((resolve) => {
        const force = setTimeout(() => child.kill('SIGKILL'), 3_000);
        child.once('exit', () => {
          clearTimeout(force);
          resolve();
        });
        child.kill('SIGTERM');
      });
    },
  };
}
