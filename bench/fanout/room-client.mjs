// Connecting clients (socket.io-client, or the raw client that measures the server rather than
// itself) and joining them to the benchmark room, with time-outs.
import { io } from 'socket.io-client';
import { loopbackAddress } from '../support/loopback.mjs';
import { openRawClient } from '../support/raw-client.mjs';

const CONNECT_BATCH = 50;
const CONNECT_TIMEOUT_MS = 10_000;
const JOIN_TIMEOUT_MS = 10_000;

// The client's own time-out covers the transport only, not the namespace's answer: hence ours.
export function connect(url, transport, localAddress) {
  const socket = io(url, {
    transports: [transport],
    forceNew: true,
    reconnection: false,
    timeout: CONNECT_TIMEOUT_MS,
    localAddress,
  });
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

function connectRaw(url, localAddress) {
  const { hostname, port } = new URL(url);
  return openRawClient({ host: hostname, port: Number(port), localAddress, timeoutMs: CONNECT_TIMEOUT_MS }).catch(
    (error) => {
      throw new Error(`connect failed: ${error.message}`);
    },
  );
}

// Connects `count` clients (`client` "raw" over websocket, else socket.io-client) a batch at a
// time, client `firstClient + i` from its own share of the loopback addresses; `opened` collects
// them as they come so that the caller can close them even when a later one fails.
export async function connectMany(url, transport, count, opened, firstClient = 0, client = 'socket.io') {
  for (let first = 0; first < count; first += CONNECT_BATCH) {
    const size = Math.min(CONNECT_BATCH, count - first);
    const batch = await Promise.allSettled(
      Array.from({ length: size }, (_, i) => {
        const localAddress = loopbackAddress(firstClient + first + i);
        return client === 'raw' ? connectRaw(url, localAddress) : connect(url, transport, localAddress);
      }),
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
