// A connected fake chat socket with the real acknowledged-request mechanism on top, so tests
// play the service: they answer the requests the code under test made.
import { ACK_TIMEOUT_MS, ackRequest } from '../api/ack-request';
import type { emitAck } from '../api/sockets';
import { FakeSocket } from './fake-socket';

export interface AckSocket {
  socket: FakeSocket;
  emitAck: typeof emitAck;
  // The payloads of every request of that event, in order.
  sent(event: string): unknown[];
  // Answers the oldest unanswered request of that event.
  reply(event: string, answer?: unknown): void;
}

export function ackSocket(): AckSocket {
  const socket = new FakeSocket();
  socket.open();
  const answered = new Set<unknown[]>();
  const requests = (event: string) => socket.emitted.filter((e) => e[0] === event);
  return {
    socket,
    emitAck: <T = unknown>(event: string, payload?: unknown, timeoutMs = ACK_TIMEOUT_MS) =>
      ackRequest<T>(socket, event, payload, timeoutMs, { waitForConnection: true, details: true }),
    sent: (event) => requests(event).map((e) => (e.length > 2 ? e[1] : undefined)),
    reply(event, answer) {
      const pending = requests(event).find((e) => !answered.has(e));
      if (!pending) throw new Error(`no unanswered '${event}' request`);
      answered.add(pending);
      (pending.at(-1) as (answer?: unknown) => void)(answer);
    },
  };
}
