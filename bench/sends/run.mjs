#!/usr/bin/env node
// Direct-message send rate: many signed-in users each send their burst of messages (the send
// limit allows eight in five seconds) at once, every send waiting for its acknowledgement. The
// rate counts acknowledged sends from the first send to the last acknowledgement. See README.md.
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { io } from 'socket.io-client';
import { reexecWithDescriptors } from '../support/descriptors.mjs';
import { loopbackAddress } from '../support/loopback.mjs';
import { startKavroServer } from '../support/server-process.mjs';
import { seedUsers } from '../support/seed.mjs';
const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');

const USAGE = `usage: node bench/sends/run.mjs [--users N] [--each N] [--rounds N] [--against PROGRAM]
  --users N          senders, each with a chat socket of its own (default 2000)
  --each N           sends per user and round, at most the send limit of 8 (default 8)
  --rounds N         rounds, each on a freshly started server (default 3)
  --against PROGRAM  a second kavro-server (another build): the two take turns on the same data,
                     a round each (the other first), so that the load of the machine falls on both alike
The server is $KAVRO_SERVER_BIN or build/bin/kavro-server (use an optimised build).`;

const { values } = parseArgs({
  options: {
    users: { type: 'string', default: '2000' },
    each: { type: 'string', default: '8' },
    rounds: { type: 'string', default: '3' },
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
if (![users, each, rounds].every(Number.isInteger) || users < 2 || each < 1 || each > 8 || rounds < 1) {
  console.error(USAGE);
  process.exit(2);
}

// Bounded parallelism for connecting.
async function inBatches(items, size, work) {
  const results = [];
  for (let i = 0; i < items.length; i += size) results.push(...(await Promise.all(items.slice(i, i + size).map(work))));
  return results;
}

function connect(url, token, index) {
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

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// One round: every user sends its burst at once; the rate and the acknowledgement latencies.
async function round(url, accounts, number) {
  const sockets = await inBatches(accounts, 100, (account) => connect(url, account.token, accounts.indexOf(account)));
  const latencies = [];
  let refused = 0;
  const started = performance.now();
  await Promise.all(
    sockets.map(async (socket, i) => {
      for (let n = 0; n < each; n++) {
        const sent = performance.now();
        const ack = await socket.timeout(30_000).emitWithAck('message:send', {
          recipientId: accounts[(i + 1) % users].id,
          content: `round ${number} message ${n}`,
          replyToId: null,
          mediaIds: [],
        });
        if (ack?.message?.id) latencies.push(performance.now() - sent);
        else refused++;
      }
    }),
  );
  const seconds = (performance.now() - started) / 1000;
  for (const socket of sockets) socket.disconnect();
  latencies.sort((a, b) => a - b);
  return { acked: latencies.length, refused, seconds, rate: latencies.length / seconds, latencies };
}

function report(label, results) {
  for (const [i, r] of results.entries()) {
    console.log(
      `${label} round ${i + 1}: ${r.acked} acknowledged (${r.refused} refused) in ${r.seconds.toFixed(2)} s = ${r.rate.toFixed(0)} sends/s; ` +
        `ack latency p50 ${percentile(r.latencies, 50).toFixed(1)} ms, p95 ${percentile(r.latencies, 95).toFixed(1)} ms, ` +
        `p99 ${percentile(r.latencies, 99).toFixed(1)} ms`,
    );
  }
  const rates = results.map((r) => r.rate).sort((a, b) => a - b);
  const median = rates[Math.floor(rates.length / 2)];
  console.log(`${label}: sends/s median ${median.toFixed(0)}, best ${rates.at(-1).toFixed(0)} (${users} users x ${each} sends x ${results.length} rounds)`);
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
      results[which].push(await round(server.url, accounts, n));
    } finally {
      await server.stop();
    }
  }
  programs.forEach((program, i) => report(program === bin ? 'ours' : 'against', results[i]));
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
