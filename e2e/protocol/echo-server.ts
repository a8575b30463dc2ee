import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import path from 'node:path';
import { io, type ManagerOptions, type Socket, type SocketOptions } from 'socket.io-client';

const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = () => process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');
// The echo peer is built beside the server.
const echoBin = () => path.join(path.dirname(bin()), 'kavro-protocol-echo');

export interface Kavro {
  pid: number;
  output: () => string;
  // SIGTERM, then the exit code (null when a signal ended it, a sanitizer's abort among them).
  stop(): Promise<number | null>;
}

export interface EchoServer extends Kavro {
  url: string;
  port: number;
}

// Starts kavro-server (or another program) with the arguments and waits until every pattern matched
// its output.
export function startKavro(args: string[], patterns: RegExp[], program = bin()): Promise<Kavro & { found: string[] }> {
  const name = path.basename(program);
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error(`${name} did not start in time\n${out}`)), 15_000);
    // child.kill, unlike process.kill, never throws for a process already gone.
    const fail = (e: Error) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(e);
    };
    // Only a start can fail: once started, the exit is stop()'s to report.
    const exited = (code: number | null, signal: NodeJS.Signals | null) =>
      fail(new Error(`${name} exited with ${code ?? signal}\n${out}`));
    child.stderr.on('data', (chunk: Buffer) => (out += chunk.toString()));
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const found = patterns.map((p) => out.match(p)?.[1]);
      if (found.every((f): f is string => f !== undefined)) {
        clearTimeout(timer);
        child.off('exit', exited);
        resolve({ pid: child.pid!, found, output: () => out, stop: () => stopChild(child) });
      }
    });
    child.on('exit', exited);
  });
}

function stopChild(child: ChildProcessWithoutNullStreams): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', (code) => {
      clearTimeout(force);
      resolve(code);
    });
    child.kill('SIGTERM');
  });
}

export async function startEchoServer(
  options: { port?: number; pingInterval?: number; pingTimeout?: number } = {},
): Promise<EchoServer> {
  const args = [
    '--port',
    String(options.port ?? 0),
    '--ping-interval',
    String(options.pingInterval ?? 25_000),
    '--ping-timeout',
    String(options.pingTimeout ?? 20_000),
  ];
  const server = await startKavro(args, [/kavro-protocol-echo: protocol-echo (http:\/\/\S+)/], echoBin());
  const url = server.found[0];
  return { ...server, url, port: Number(new URL(url).port) };
}

// A client that does not reconnect by itself unless asked, closed by closeAll.
const open: Socket[] = [];
export function connect(url: string, options: Partial<ManagerOptions & SocketOptions> = {}, nsp = '/'): Socket {
  const socket = io(new URL(nsp, url).toString(), { forceNew: true, reconnection: false, ...options });
  open.push(socket);
  return socket;
}
export function closeAll() {
  for (const socket of open.splice(0)) socket.disconnect();
}

// Resolves with the event's arguments; fails after the time-out.
export function once<T extends unknown[] = unknown[]>(
  socket: { once(event: string, fn: (...args: any[]) => void): unknown },
  event: string,
  ms = 5_000,
): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${event}" within ${ms} ms`)), ms);
    socket.once(event, (...args: any[]) => {
      clearTimeout(timer);
      resolve(args as T);
    });
  });
}

// Raw Engine.IO over polling, for what socket.io-client would never send.
export const polling = {
  url: (base: string, sid?: string) => `${base}socket.io/?EIO=4&transport=polling${sid ? `&sid=${sid}` : ''}`,
  async handshake(
    base: string,
  ): Promise<{ sid: string; pingInterval: number; pingTimeout: number; maxPayload: number }> {
    const response = await fetch(polling.url(base));
    const body = await response.text();
    if (!body.startsWith('0')) throw new Error(`not an open packet: ${body}`);
    return JSON.parse(body.slice(1));
  },
  async get(base: string, sid: string) {
    const response = await fetch(polling.url(base, sid));
    return { status: response.status, body: await response.text() };
  },
  async post(base: string, sid: string, body: string | Uint8Array<ArrayBuffer>) {
    const response = await fetch(polling.url(base, sid), {
      method: 'POST',
      body,
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
    });
    return { status: response.status, body: await response.text() };
  },
};
