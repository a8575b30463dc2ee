import { io, type Socket } from 'socket.io-client';
import type { RunningServer } from './kavro-server';

// Chat sockets for tests that drive the service's requests and pushes directly.

export const TIMEOUT_MS = 5_000;

export type Ack = Record<string, unknown> & { error?: string };

export interface Received<T = Record<string, unknown>> {
  event: string;
  payload: T;
}

// A connected chat socket of `token`, as device `deviceId` when given. `before` runs on the
// socket before it connects, so pushes sent on connection are not missed.
export function connectChat(
  server: RunningServer,
  token: string,
  before?: (socket: Socket) => void,
  deviceId?: string,
): Promise<Socket> {
  const auth = deviceId === undefined ? { token } : { token, deviceId };
  const socket = io(server.chatUrl, { auth, forceNew: true, reconnection: false, transports: ['websocket'] });
  before?.(socket);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no connection in time')), TIMEOUT_MS);
    socket.once('connect', () => {
      clearTimeout(timer);
      resolve(socket);
    });
    socket.once('connect_error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
}

// Every push of `events` the socket gets from now on, in order.
export function recordPushes<T = Record<string, unknown>>(socket: Socket, events: readonly string[]): Received<T>[] {
  const seen: Received<T>[] = [];
  for (const event of events) socket.on(event, (payload: T) => seen.push({ event, payload }));
  return seen;
}

export async function until(check: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + TIMEOUT_MS;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A request with its acknowledgement; without a payload the event carries no argument.
export function request(socket: Socket, event: string, payload?: unknown): Promise<Ack> {
  return payload === undefined
    ? socket.timeout(TIMEOUT_MS).emitWithAck(event)
    : socket.timeout(TIMEOUT_MS).emitWithAck(event, payload);
}
