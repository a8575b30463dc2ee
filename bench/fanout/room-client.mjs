// Connecting socket.io clients and joining them to the benchmark room, with time-outs.
import { io } from 'socket.io-client';
import { loopbackAddress } from '../support/loopback.mjs';

const CONNECT_BATCH = 50;
const CONNECT_TIMEOUT_MS = 10_000;
const JOIN_TIMEOUT_MS = 10_000;

// The client's own time-out covers the transport only, not the namespace's answer: hence ours.
export function connect(url, transport, localAddress) {
  const socket = io(url, { transports: [transport], forceNew: true, reconnection: false, timeout: CONNECT_TIMEOUT_MS, localAddress });
  return new Promise((resolve, reject) => {
    const fail = (message) => {
      clearTimeout(timer);
      socket.close();
      reject(new Error(`connect failed: ${message}`));
    };
    const timer = setTimeout(() => fail(`no answer within ${CONNECT_TIMEOUT_MS} ms`), CONNECT_TIMEOUT_MS);
    socket.once('connect', () => {
      clearTimeout(timer);
      resolve(socket);
    });
    socket.once('connect_error', (error) => fail(error.message));
  });
}

// Connects `count` clients a batch at a time, client `firstClient + i` from its own share of the
// loopback addresses; `opened` collects them as they come so that the caller can close them even
// when a later one fails.
export async function connectMany(url, transport, count, opened, firstClient = 0) {
  for (let first = 0; first < count; first += CONNECT_BATCH) {
    const size = Math.min(CONNECT_BATCH, count - first);
    const batch = await Promise.allSettled(
      Array.from({ length: size }, (_, i) => connect(url, transport, loopbackAddress(firstClient + first + i))),
    );
    for (const result of batch) if (result.status === 'fulfilled') opened.push(result.value);
    const failed = batch.find((result) => result.status === 'rejected');
    if (failed) throw failed.reason;
  }
  return opened;
}

export async function joinRoom(sockets, room) {
  const acks = await Promise.all(
    sockets.map((socket) =>
      socket
        .timeout(JOIN_TIMEOUT_MS)
        .emitWithAck('room:join', room)
        .catch(() => ({ error: `no acknowledgement within ${JOIN_TIMEOUT_MS} ms` })),
    ),
  );
  const refused = acks.find((ack) => ack === null || typeof ack !== 'object' || 'error' in ack);
  if (refused !== undefined) throw new Error(`room:join was refused: ${JSON.stringify(refused)}`);
}
