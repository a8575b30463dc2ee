// One benchmark run against one server: connect the receivers and the sender, join them to a room,
// warm up, then send the measured messages and time every delivery.
import { clockFrom } from './clock.mjs';
import { ReceiverPool } from './receiver-pool.mjs';
import { connect, joinRoom } from './room-client.mjs';

const ROOM = 'bench';
const clockStart = process.hrtime.bigint();
const nowNs = clockFrom(clockStart);

// Messages with a sequence number and a send timestamp, padded so that the JSON of each is `size` bytes.
function payloadFactory(size) {
  const filler = 'x'.repeat(size);
  return (seq, sentAt) => {
    const bare = JSON.stringify({ seq, sentAt, pad: '' }).length;
    if (bare > size) throw new Error(`--size ${size} is smaller than a bare message (${bare} bytes)`);
    return { seq, sentAt, pad: filler.slice(0, size - bare) };
  };
}

export async function runFanout(url, options, { cpuOfServer }) {
  const total = options.warmup + options.messages;
  const pool = new ReceiverPool({ url, options, room: ROOM, total, measureFrom: options.warmup, clockStart });
  let sender = null;
  try {
    await pool.ready;
    sender = await connect(url, options.transport);
    await joinRoom([sender], ROOM);

    const warm = await sendPhase(sender, pool, options, 0, options.warmup);
    if (!warm.ok) return { ok: false, reason: `warm-up: ${warm.reason}` };

    const cpuBefore = { server: cpuOfServer(), driver: process.cpuUsage() };
    const measured = await sendPhase(sender, pool, options, options.warmup, options.messages);
    const driverCpu = process.cpuUsage(cpuBefore.driver);
    const serverCpuAfter = cpuOfServer();
    const serverCpuS = serverCpuAfter === null || cpuBefore.server === null ? null : serverCpuAfter - cpuBefore.server;
    const cpuWindowS = (measured.endNs - measured.startNs) / 1e9;

    const gathered = await pool.collect();
    const lastNs = gathered.lastDeliveryNs > measured.startNs ? gathered.lastDeliveryNs : measured.endNs;
    const windowS = (lastNs - measured.startNs) / 1e9;
    const { latencies } = gathered;
    const lost = gathered.missingThreads ? `${gathered.missingThreads} receiver threads gave no figures` : null;
    const failure = measured.reason ?? lost;
    return {
      ok: failure === null,
      reason: failure,
      expected: options.messages * options.clients,
      delivered: latencies.length,
      windowS,
      deliveriesPerS: latencies.length / windowS,
      sendsPerS: measured.sent / windowS,
      p50Ms: percentile(latencies, 0.5),
      p99Ms: percentile(latencies, 0.99),
      p999Ms: percentile(latencies, 0.999),
      maxMs: latencies.length ? latencies[latencies.length - 1] : null,
      serverCpu: serverCpuS === null ? null : serverCpuS / cpuWindowS,
      cpuUsPerDelivery: serverCpuS === null || latencies.length === 0 ? null : (serverCpuS * 1e6) / latencies.length,
      driverCpu: (driverCpu.user + driverCpu.system) / 1e6 / cpuWindowS,
      duplicates: gathered.duplicates,
      reordered: gathered.reordered,
      damaged: gathered.damaged,
      disconnects: gathered.disconnects,
    };
  } finally {
    sender?.close();
    await pool.terminate();
  }
}

// Nearest rank.
function percentile(sorted, q) {
  if (sorted.length === 0) return null;
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

// Sends `count` messages from `first` on, paced by rate or bounded by the messages in flight, and
// waits until every receiver has them. Ends early when nothing arrives for the stall time-out,
// the run takes longer than its time-out, or a client drops.
function sendPhase(sender, pool, options, first, count) {
  const makePayload = payloadFactory(options.size);
  const end = first + count;
  const startNs = nowNs();
  let next = first;
  let completed = first;
  let timer = null;

  return new Promise((resolve) => {
    const finish = (reason = null) => {
      clearTimeout(timer);
      pool.onComplete = () => {};
      resolve({ ok: reason === null, reason, sent: next - first, startNs, endNs: nowNs() });
    };
    const sendOne = () => {
      const payload = makePayload(next, nowNs());
      pool.padLength[next] = payload.pad.length;
      next += 1;
      sender.emit('room:emit', ROOM, payload);
    };
    const advance = () => {
      while (completed < end && pool.complete(completed)) completed += 1;
    };
    // Null while the phase runs, else how it ended.
    const outcome = () => {
      advance();
      if (completed >= end) return { reason: null };
      if (pool.failure) return { reason: pool.failure };
      if (!sender.connected) return { reason: 'the sender was disconnected' };
      const now = nowNs();
      if (now - Math.max(startNs, pool.lastArrivalNs()) > options.stallTimeoutMs * 1e6) {
        return { reason: `stalled: nothing arrived for ${options.stallTimeoutMs} ms` };
      }
      if (now - startNs > options.timeoutMs * 1e6) return { reason: `timed out after ${options.timeoutMs} ms` };
      return null;
    };
    const over = () => {
      const ended = outcome();
      if (ended) finish(ended.reason);
      return ended !== null;
    };

    if (options.rate) {
      const intervalNs = 1e9 / options.rate;
      const tick = () => {
        const due = Math.min(end, first + Math.floor((nowNs() - startNs) / intervalNs) + 1);
        while (next < due) sendOne();
        if (over()) return;
        timer = setTimeout(tick, next < end ? intervalNs / 1e6 : 5);
      };
      tick();
    } else {
      const fill = () => {
        advance();
        while (next < end && next - completed < options.concurrency) sendOne();
      };
      pool.onComplete = fill;
      fill();
      const watch = () => {
        if (!over()) timer = setTimeout(watch, 20);
      };
      watch();
    }
  });
}
