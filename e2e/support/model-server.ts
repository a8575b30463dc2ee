import { spawn } from 'node:child_process';
import path from 'node:path';

export interface RunningModel {
  // The chat-completions address to configure as the assistant's model.
  url: string;
  // The bodies the model was sent, oldest first.
  requests(): Promise<{ body: Record<string, unknown>; authorization: string | null }[]>;
  stop(): Promise<void>;
}

// Starts the stand-in model server (model-stand-in.mjs) as a process of its own on a free loopback port.
export function startModelServer(): Promise<RunningModel> {
  const child = spawn(process.execPath, [path.join(import.meta.dirname, 'model-stand-in.mjs')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the model server did not start\n${out}`));
    }, 10_000);
    child.on('exit', (code) => reject(new Error(`the model server exited with ${code}\n${out}`)));
    child.stdout.on('data', (piece: Buffer) => {
      out += piece.toString();
      const port = out.match(/listening (\d+)/)?.[1];
      if (!port) return;
      clearTimeout(timer);
      const base = `http://127.0.0.1:${port}`;
      resolve({
        url: `${base}/v1/chat/completions`,
        requests: async () => (await fetch(`${base}/requests`)).json(),
        stop: () =>
          new Promise((done) => {
            if (child.exitCode !== null) return done();
            child.once('exit', () => done());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}
