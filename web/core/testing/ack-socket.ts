// The chat-socket test double every test uses: a connected fake socket with the real
// acknowledged-request mechanism and the real chat link on top, so tests play the service by
// answering the requests the code under test made.
import { readable, type Readable } from 'svelte/store';
import { ACK_TIMEOUT_MS, ackRequest } from '../api/ack-request';
import { createChatLink, type ChatLink } from '../api/request';
import type { ChatEmitAck } from '../api/protocol';
import { FakeSocket } from './fake-socket';

export interface AckSocket {
  socket: FakeSocket;
  // Follows the socket's "connect" and "disconnect" events.
  connected: Readable<boolean>;
  // The connection goes, as when the network fails: what was out gets no answer.
  drop(): void;
  emitAck: ChatEmitAck;
  link: ChatLink;
  // The payloads of every request of that event, in order.
  sent(event: string): unknown[];
  // The payloads of the plain emits (no acknowledgement) of that event.
  plainEmits(event: string): unknown[];
  // Answers the oldest unanswered request of that event.
  reply(event: string, answer?: unknown): void;
}

export function ackSocket(): AckSocket {
  const socket = new FakeSocket();
  socket.open();
  const answered = new Set<unknown[]>();
  const requests = (event: string) => socket.emitted.filter((e) => e[0] === event && typeof e.at(-1) === 'function');
  const emitAck = ((event: string, payload?: unknown, timeoutMs = ACK_TIMEOUT_MS) =>
    ackRequest(socket, event, payload, timeoutMs, { waitForConnection: true, details: true })) as ChatEmitAck;
  const connected = readable(socket.connected, (set) => {
    const up = (): void => set(true);
    const down = (): void => set(false);
    socket.on('connect', up);
    socket.on('disconnect', down);
    return () => {
      socket.off('connect', up);
      socket.off('disconnect', down);
    };
  });
  return {
    socket,
    connected,
    drop() {
      socket.connected = false;
      socket.fire('disconnect', 'transport close');
    },
    emitAck,
    link: createChatLink({ emitAck, emit: (event, payload) => socket.emit(event, payload) }),
    sent: (event) => requests(event).map((e) => (e.length > 2 ? e[1] : undefined)),
    plainEmits: (event) =>
      socket.emitted.filter((e) => e[0] === event && typeof e.at(-1) !== 'function').map(([, payload]) => payload),
    reply(event, answer) {
      const pending = requests(event).find((e) => !answered.has(e));
      if (!pending) throw new Error(`no unanswered '${event}' request`);
      answered.add(pending);
      (pending.at(-1) as (answer?: unknown) => void)(answer);
    },
  };
}

// A link whose every request fails with the next of the given errors.
export function failingLink(...errors: unknown[]): ChatLink {
  return createChatLink({
    emitAck: (() => Promise.reject(errors.shift())) as ChatEmitAck,
    emit: () => undefined,
  });
}

// Lets answered requests run their continuations.
export const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
