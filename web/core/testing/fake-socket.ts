// A stand-in for a Socket.IO client socket in unit tests: records emits, and lets the test play
// the service's side (connect, pushes, acknowledgements).
import type { Socket } from 'socket.io-client';

type Listener = (...args: unknown[]) => void;

class Emitter {
  private readonly listeners = new Map<string, Set<Listener>>();

  on(event: string, listener: Listener): this {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(listener);
    return this;
  }

  off(event: string, listener: Listener): this {
    this.listeners.get(event)?.delete(listener);
    return this;
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  fire(event: string, ...args: unknown[]): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(...args);
  }
}

export class FakeSocket extends Emitter {
  connected = false;
  active = false;
  auth: unknown = {};
  connectCalls = 0;
  readonly emitted: unknown[][] = [];
  readonly io = new Emitter();

  emit(event: string, ...args: unknown[]): this {
    this.emitted.push([event, ...args]);
    return this;
  }

  connect(): this {
    this.active = true;
    this.connectCalls += 1;
    return this;
  }

  disconnect(): this {
    const wasConnected = this.connected;
    this.connected = false;
    this.active = false;
    if (wasConnected) this.fire('disconnect', 'io client disconnect');
    return this;
  }

  // The service accepts the handshake.
  open(): void {
    this.connected = true;
    this.active = true;
    this.fire('connect');
  }

  // The acknowledgement callback of the latest emit.
  lastAck(): (answer?: unknown) => void {
    const last = this.emitted.at(-1);
    const ack = last?.at(-1);
    if (typeof ack !== 'function') throw new Error('the last emit carried no acknowledgement callback');
    return ack as (answer?: unknown) => void;
  }

  asSocket(): Socket {
    return this as unknown as Socket;
  }
}
