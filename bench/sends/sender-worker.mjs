// A share of the senders, in a thread of its own so that the driver's decoding does not cap the
// rate it measures: connects them, waits for the word, sends every burst, and hands back when each
// acknowledgement came and how long it took.
import { parentPort, workerData } from 'node:worker_threads';
import { io } from 'socket.io-client';
import { clockFrom } from '../fanout/clock.mjs';
import { loopbackAddress } from '../support/loopback.mjs';
import { openRawClient } from '../support/raw-client.mjs';

const { url, senders, each, round, clockStart, client } = workerData;
const nowNs = clockFrom(BigInt(clockStart));
const CONNECT_BATCH = 100;

// The raw client by default, so that the driver's own decoding does not cap the rate; the web
// client's socket.io-client with --client socket.io.
function connect({ token, index }) {
  if (client === 'raw') {
    const { hostname, port } = new URL(url);
    return openRawClient({ host: hostname, port: Number(port), localAddress: loopbackAddress(index), auth: { token } });
  }
  const socket = io(url, {
    auth: { token },
    forceNew: true,
    reconnection: false,
    transports: ['websocket'],
    localAddress: loopbackAddress(index),
  });
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

const sockets = [];
try {
  for (let i = 0; i < senders.length; i += CONNECT_BATCH)
    sockets.push(...(await Promise.all(senders.slice(i, i + CONNECT_BATCH).map(connect))));
  parentPort.postMessage({ type: 'ready' });
} catch (error) {
  parentPort.postMessage({ type: 'failed', message: error.message });
}

parentPort.on('message', async (message) => {
  if (message.type !== 'go') return;
  const latencies = [];
  let refused = 0;
  let lastAckNs = 0;
  const startNs = nowNs();
  await Promise.all(
    sockets.map(async (socket, i) => {
      for (let n = 0; n < each; n++) {
        const sentNs = nowNs();
        const ack = await socket
          .timeout(30_000)
          .emitWithAck('message:send', {
            recipientId: senders[i].recipient,
            content: `round ${round} message ${n}`,
            replyToId: null,
            mediaIds: [],
          })
          .catch(() => null);
        const atNs = nowNs();
        if (ack?.message?.id) {
          latencies.push((atNs - sentNs) / 1e6);
          lastAckNs = Math.max(lastAckNs, atNs);
        } else {
          refused++;
        }
      }
    }),
  );
  for (const socket of sockets) client === 'raw' ? socket.close() : socket.disconnect();
  parentPort.postMessage({ type: 'done', latencies, refused, startNs, lastAckNs });
});
