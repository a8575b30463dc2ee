#!/usr/bin/env node
// Direct-message send rate: many signed-in users each send their burst of messages (the send
// limit allows eight in five seconds) at once, every send waiting for its acknowledgement. The
// rate counts acknowledged sends from the first send to the last acknowledgement. See README.md.
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { availableParallelism } from 'node:os';
import { parseArgs } from 'node:util';
import { Worker } from 'node:worker_threads';
import { reexecWithDescriptors } from '../support/descriptors.mjs';
import { cpuSeconds, startKavroServer } from '../support/server-process.mjs';
import { seedUsers } from '../support/seed.mjs';
const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');

const USAGE = `usage: node bench/sends/run.mjs [--users N] [--each N] [--rounds N] [--against PROGRAM]
  --users N          senders, each with a chat socket of its own (default 2000)
  --each N           sends per user and round, at most the send limit of 8 (default 8)
  --rounds N         rounds, each on a freshly started server (default 3)
  --workers N        threads the senders are spread over (default: cores - 2, at most 4)
  --client C         the senders' client: raw (the protocol and nothing else) or socket.io, the
                     web client's socket.io-client (default raw)
  --against PROGRAM  a second kavro-server (another build): the two take turns on the same data,
                     a round each (the other first), so that the load of the machine falls on both alike
The server is $KAVRO_SERVER_BIN or build/bin/kavro-server (use an optimised build).`;

const { values } = parseArgs({
  options: {
    users: { type: 'string', default: '2000' },
    each: { type: 'string', default: '8' },
    rounds: { type: 'string', default: '3' },
    workers: { type: 'string', default: String(Math.max(1, Math.min(4, availableParallelism() - 2))) },
    client: { type: 'string', default: 'raw' },
    against: { type: 'string' },
    help: { type: 'boolean', default: false },
  },
});
if (values.help) {
  console.log(USAGE);
  process.exit(0);
}
const users = Number(values.users);
const each = Number(values.each);
const rounds = Number(values.rounds);
const workers = Number(values.workers);
if (
  ![users, each, rounds, workers].every(Number.isInteger) ||
  users < 2 ||
  each < 1 ||
  each > 8 ||
  rounds < 1 ||
  workers < 1 ||
  !['raw', 'socket.io'].includes(values.client)
) {
  console.error(USAGE);
  process.exit(2);
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const clockStart = process.hrtime.bigint();

// One round: every user sends its burst at once, the users spread over `--workers` threads; the
// rate from the first send to the last acknowledgement, and the acknowledgement latencies.
async function round(url, pid, accounts, number) {
  const count = Math.min(workers, accounts.length);
  const senders = accounts.map((account, index) => ({
    token: account.token,
    index,
    recipient: accounts[(index + 1) % users].id,
  }));
  const threads = Array.from({ length: count }, (_, w) => {
    const share = senders.filter((_, index) => index % count === w);
    return new Worker(new URL('./sender-worker.mjs', import.meta.url), {
      workerData: {
        url,
        senders: share,
        each,
        round: number,
        clockStart: clockStart.toString(),
        client: values.client,
      },
    });
  });
  const next = (worker, type) =>
    new Promise((resolve, reject) => {
      const onMessage = (message) => {
        if (message.type === 'failed') reject(new Error(message.message));
        else if (message.type === type) {
          worker.off('message', onMessage);
          resolve(message);
        }
      };
      worker.on('message', onMessage);
      worker.once('error', reject);
    });
  try {
    await Promise.all(threads.map((worker) => next(worker, 'ready')));
    const done = threads.map((worker) => next(worker, 'done'));
    const cpuBefore = cpuSeconds(pid);
    for (const worker of threads) worker.postMessage({ type: 'go' });
    const parts = await Promise.all(done);
    const cpu = cpuSeconds(pid) - cpuBefore;
    const latencies = parts.flatMap((part) => part.latencies).sort((a, b) => a - b);
    const seconds =
      (Math.max(...parts.map((part) => part.lastAckNs)) - Math.min(...parts.map((part) => part.startNs))) / 1e9;
    const refused = parts.reduce((sum, part) => sum + part.refused, 0);
    return {
      acked: latencies.length,
      refused,
      seconds,
      rate: latencies.length / seconds,
      latencies,
      cpuUsPerSend: (cpu * 1e6) / latencies.length,
    };
  } finally {
    await Promise.all(threads.map((worker) => worker.terminate()));
  }
}

function report(label, results) {
  for (const [i, r] of results.entries()) {
    console.log(
      `${label} round ${i + 1}: ${r.acked} acknowledged (${r.refused} refused) in ${r.seconds.toFixed(2)} s = ${r.rate.toFixed(0)} sends/s; ` +
        `ack latency p50 ${percentile(r.latencies, 50).toFixed(1)} ms, p95 ${percentile(r.latencies, 95).toFixed(1)} ms, ` +
        `p99 ${percentile(r.latencies, 99).toFixed(1)} ms; server CPU ${r.cpuUsPerSend.toFixed(0)} µs per send`,
    );
  }
  const rates = results.map((r) => r.rate).sort((a, b) => a - b);
  const median = rates[Math.floor(rates.length / 2)];
  const cpu = results.map((r) => r.cpuUsPerSend).sort((a, b) => a - b);
  console.log(
    `${label}: sends/s median ${median.toFixed(0)}, best ${rates.at(-1).toFixed(0)}; server CPU per send median ` +
      `${cpu[Math.floor(cpu.length / 2)].toFixed(0)} µs (${users} users x ${each} sends x ${results.length} rounds)`,
  );
}

// The other build (usually the older one) makes the data folder, and each build works on a copy
// of its own: ours upgrades the schema, which an older build would refuse.
const programs = values.against ? [values.against, bin] : [bin];
const descriptors = users + 4096;
reexecWithDescriptors(descriptors);
const dataDir = mkdtempSync(path.join(tmpdir(), 'kavro-bench-sends-'));
try {
  const seeded = path.join(dataDir, 'seeded');
  const accounts = await seedUsers(programs[0], seeded, users, 'sender');
  const folders = programs.map((_, i) => {
    const folder = path.join(dataDir, `build-${i}`);
    cpSync(seeded, folder, { recursive: true });
    return folder;
  });
  const results = programs.map(() => []);
  for (let n = 0; n < rounds * programs.length; n++) {
    const which = n % programs.length;
    const server = await startKavroServer(programs[which], folders[which], { descriptors });
    try {
      results[which].push(await round(server.url, server.pid, accounts, n));
    } finally {
      await server.stop();
    }
  }
  programs.forEach((program, i) => report(program === bin ? 'ours' : 'against', results[i]));
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
