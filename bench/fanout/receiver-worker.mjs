// A share of the receivers, in a worker thread so that decoding deliveries does not cap what the
// driver can measure. Tells the main thread when all its receivers have a message; keeps the
// latencies and hands them over at the end.
import { parentPort, workerData } from 'node:worker_threads';
import { clockFrom } from './clock.mjs';
import { connectMany, joinRoom } from './room-client.mjs';

const { url, transport, client, clients, firstClient, room, total, measureFrom, clockStart, index } = workerData;
const padLength = new Int32Array(workerData.padLength);
const lastArrivalMs = new Int32Array(workerData.lastArrivalMs);
const nowNs = clockFrom(clockStart);

const perMessage = new Uint32Array(total);
const seen = new Uint32Array(Math.ceil((clients * total) / 32));
const lastSeq = new Int32Array(clients).fill(-1);
const latencyMs = new Float64Array((total - measureFrom) * clients);
const stats = { delivered: 0, duplicates: 0, reordered: 0, damaged: 0, disconnects: 0 };
let latencyCount = 0;
let lastDeliveryNs = 0;
let completed = [];
let finished = false;

function flushCompleted() {
  parentPort.postMessage({ type: 'complete', seqs: completed });
  completed = [];
}

function receive(receiver, payload) {
  const atNs = nowNs();
  Atomics.store(lastArrivalMs, index, Math.floor(atNs / 1e6));
  const seq = payload?.seq;
  if (!Number.isInteger(seq) || seq < 0 || seq >= total || typeof payload.pad !== 'string') {
    stats.damaged += 1;
    return;
  }
  const slot = receiver * total + seq;
  const bit = 1 << (slot & 31);
  if (seen[slot >>> 5] & bit) {
    stats.duplicates += 1;
    return;
  }
  seen[slot >>> 5] |= bit;
  if (payload.pad.length !== padLength[seq]) stats.damaged += 1;
  if (seq < lastSeq[receiver]) stats.reordered += 1;
  else lastSeq[receiver] = seq;
  stats.delivered += 1;
  if (seq >= measureFrom) {
    latencyMs[latencyCount++] = (atNs - payload.sentAt) / 1e6;
    lastDeliveryNs = atNs;
  }
  if (++perMessage[seq] === clients) {
    // One post per turn of the event loop, not per message.
    if (completed.length === 0) setImmediate(flushCompleted);
    completed.push(seq);
  }
}

const sockets = [];
parentPort.on('message', (message) => {
  if (message.type !== 'finish') return;
  finished = true;
  for (const socket of sockets) socket.close();
  const latencies = latencyMs.slice(0, latencyCount);
  parentPort.postMessage({ type: 'result', ...stats, lastDeliveryNs, latencies }, [latencies.buffer]);
  parentPort.close();
});

try {
  await connectMany(url, transport, clients, sockets, firstClient, client);
  sockets.forEach((socket, receiver) => {
    socket.on('room:message', (payload) => receive(receiver, payload));
    socket.on('disconnect', (reason) => {
      if (finished) return;
      stats.disconnects += 1;
      parentPort.postMessage({ type: 'disconnect', reason });
    });
  });
  await joinRoom(sockets, room);
  parentPort.postMessage({ type: 'ready' });
} catch (error) {
  parentPort.postMessage({ type: 'failed', message: error.message });
}
