#!/usr/bin/env node
// Soak: the chat listener under a crowd, a flood, idle connections, large files and a large
// polling body, while a probe asks every 100 ms whether ordinary clients still get answers. Prints,
// per phase, what failed, the probe's slowest answer and the server's memory. See README.md.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs, promisify } from 'node:util';
import { Worker } from 'node:worker_threads';
import { io } from 'socket.io-client';
import { startKavroServer } from '../support/server-process.mjs';

const run = promisify(execFile);
const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');

const { values } = parseArgs({
  options: {
    crowd: { type: 'string', default: '2000' },
    flood: { type: 'string', default: '1000' },
    idle: { type: 'string', default: '4096' },
    'idle-seconds': { type: 'string', default: '10' },
    'file-mb': { type: 'string', default: '150' },
    readers: { type: 'string', default: '4' },
    'hostile-mb': { type: 'string', default: '200' },
    help: { type: 'boolean', default: false },
  },
});
if (values.help) {
  console.log(`usage: node bench/soak/run.mjs [--crowd N] [--flood N] [--idle N] [--idle-seconds S] [--file-mb N] [--readers N] [--hostile-mb N]
The server is $KAVRO_SERVER_BIN or build/bin/kavro-server (use an optimised build).`);
  process.exit(0);
}
const crowd = Number(values.crowd);
const flood = Number(values.flood);
const idleCount = Number(values.idle);
const idleSeconds = Number(values['idle-seconds']);
const fileMb = Number(values['file-mb']);
const readerCount = Number(values.readers);
const hostileMb = Number(values['hostile-mb']);

// Clients come from different loopback addresses, as they would from different hosts.
const CROWD_FROM = '127.0.0.1';
const PROBE_FROM = '127.0.0.2';
const ATTACKER_FROM = '127.0.0.3';
const NEWCOMER_FROM = '127.0.0.4';
const STALL_MS = 1_000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const rssMb = (pid) => {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return match ? Number(match[1]) / 1024 : NaN;
};

function connect(url, token, { transports = ['websocket'], from } = {}) {
  const socket = io(url, {
    auth: { token },
    forceNew: true,
    reconnection: false,
    transports,
    localAddress: from,
    timeout: 30_000,
  });
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', (e) => {
      socket.disconnect();
      reject(e);
    });
  });
}

// Asks every 100 ms, from a thread of its own, so that the load this script makes does not
// slow the probe itself; an answer slower than STALL_MS, or none, is a stall.
const PROBE = `
  const { parentPort, workerData } = require('node:worker_threads');
  const { io } = require(workerData.client);
  const socket = io(workerData.url, { auth: { token: workerData.token }, forceNew: true, reconnection: false, transports: ['websocket'], localAddress: workerData.from });
  let slowest = 0, stalls = 0;
  parentPort.on('message', (m) => {
    if (m === 'read') { parentPort.postMessage({ slowest, stalls }); slowest = 0; stalls = 0; }
    if (m === 'stop') { socket.disconnect(); process.exit(0); }
  });
  socket.once('connect', async () => {
    parentPort.postMessage('ready');
    for (;;) {
      const sent = performance.now();
      let answered = true;
      try {
        await socket.timeout(5000).emitWithAck('friend:list');
      } catch {
        answered = false;
      }
      const took = performance.now() - sent;
      slowest = Math.max(slowest, took);
      if (!answered || took > ${STALL_MS}) stalls++;
      await new Promise((r) => setTimeout(r, 100));
    }
  });
`;

function startProbe(url, token) {
  const worker = new Worker(PROBE, {
    eval: true,
    workerData: { url, token, from: PROBE_FROM, client: path.join(repoRoot, 'node_modules/socket.io-client') },
  });
  const ready = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return {
    ready,
    read: () =>
      new Promise((resolve) => {
        worker.once('message', resolve);
        worker.postMessage('read');
      }),
    stop: () => worker.postMessage('stop'),
  };
}

// Memory and probe figures over one phase.
async function phase(name, server, probe, work) {
  const before = rssMb(server.pid);
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, rssMb(server.pid))), 100);
  await probe.read();
  const started = performance.now();
  const notes = await work();
  const seen = await probe.read();
  clearInterval(sampler);
  peak = Math.max(peak, rssMb(server.pid));
  const row = {
    phase: name,
    seconds: ((performance.now() - started) / 1000).toFixed(1),
    ...notes,
    'probe slowest ms': seen.slowest.toFixed(0),
    'probe stalls': seen.stalls,
    'rss before MB': before.toFixed(0),
    'rss peak MB': peak.toFixed(0),
  };
  console.log(JSON.stringify(row));
  return row;
}

async function openCrowd(url, tokens) {
  const half = Math.floor(crowd / 2);
  const attempts = Array.from({ length: crowd }, (_, i) =>
    connect(url, tokens[i % tokens.length], { transports: [i < half ? 'websocket' : 'polling'], from: CROWD_FROM }),
  );
  const settled = await Promise.allSettled(attempts);
  const sockets = settled.filter((s) => s.status === 'fulfilled').map((s) => s.value);
  const answered = await Promise.allSettled(sockets.map((s) => s.timeout(30_000).emitWithAck('friend:list')));
  for (const socket of sockets) socket.disconnect();
  return {
    'websocket failed': settled.slice(0, half).filter((s) => s.status === 'rejected').length,
    'polling failed': settled.slice(half).filter((s) => s.status === 'rejected').length,
    unanswered: answered.filter((a) => a.status === 'rejected').length,
  };
}

async function fireRequests(url, token) {
  const socket = await connect(url, token, { from: CROWD_FROM });
  const answers = await Promise.allSettled(
    Array.from({ length: flood }, () => socket.timeout(30_000).emitWithAck('friend:list')),
  );
  socket.disconnect();
  return { 'requests answered': answers.filter((a) => a.status === 'fulfilled').length };
}

async function holdIdleConnections(url, token) {
  const { port } = new URL(url);
  const open = new Set();
  let running = true;
  let reconnects = 0;
  const dial = () => {
    const socket = net.connect({ host: '127.0.0.1', port: Number(port), localAddress: ATTACKER_FROM });
    open.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
      open.delete(socket);
      if (running) {
        reconnects++;
        setTimeout(dial, 10);
      }
    });
  };
  for (let i = 0; i < idleCount; i++) dial();
  let newcomers = 0;
  let refused = 0;
  const until = performance.now() + idleSeconds * 1000;
  while (performance.now() < until) {
    try {
      const socket = await connect(url, token, { from: NEWCOMER_FROM });
      await socket.timeout(STALL_MS).emitWithAck('friend:list');
      socket.disconnect();
      newcomers++;
    } catch {
      refused++;
    }
    await sleep(250);
  }
  const held = open.size;
  running = false;
  for (const socket of open) socket.destroy();
  return {
    'idle held at end': held,
    'idle reconnects': reconnects,
    'newcomers served': newcomers,
    'newcomers refused': refused,
  };
}

async function largeFile(url, token) {
  const socket = await connect(url, token, { from: CROWD_FROM });
  const bytes = Buffer.alloc(fileMb * 1024 * 1024, 7);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]).copy(bytes);
  const upload = await socket
    .timeout(120_000)
    .emitWithAck('media:upload', { data: bytes, mimeType: 'image/png', originalName: 'big.png' });
  socket.disconnect();
  if (typeof upload.mediaId !== 'number') return { upload: upload.error ?? 'failed' };
  const { token: mediaToken } = await (
    await fetch(`${url}/api/media/token`, { headers: { Authorization: `Bearer ${token}` } })
  ).json();
  const target = `${url}/api/media/${upload.mediaId}?token=${encodeURIComponent(mediaToken)}`;
  // Slow readers: a little at a time, for ten seconds.
  let received = 0;
  const readers = Array.from(
    { length: readerCount },
    () =>
      new Promise((resolve) => {
        const request = http.get(target, { localAddress: CROWD_FROM }, (response) => {
          response.on('data', (chunk) => {
            received += chunk.length;
            response.pause();
            setTimeout(() => response.resume(), 50);
          });
          response.on('end', resolve);
          response.on('error', resolve);
        });
        request.on('error', resolve);
        setTimeout(() => {
          request.destroy();
          resolve();
        }, 10_000);
      }),
  );
  const head = await fetch(target, { method: 'HEAD' });
  await Promise.all(readers);
  return {
    upload: 'stored',
    'head length MB': (Number(head.headers.get('content-length')) / 1048576).toFixed(0),
    'read by slow readers MB': (received / 1048576).toFixed(0),
  };
}

// One account, four sockets: each uploads --hostile-mb of bytes that are no picture, and a fifth
// sends as much as an attachment of an event that takes none. The service refuses each on its
// first bytes; the memory peak says whether it held them.
async function hostileUploads(url, token) {
  const sockets = await Promise.all(Array.from({ length: 5 }, () => connect(url, token, { from: ATTACKER_FROM })));
  const bytes = Buffer.alloc(hostileMb * 1024 * 1024, 0x41);
  const started = performance.now();
  const answers = await Promise.allSettled(
    sockets
      .slice(0, 4)
      .map((s) =>
        s.timeout(120_000).emitWithAck('media:upload', { data: bytes, mimeType: 'image/png', originalName: 'x.png' }),
      ),
  );
  const refusedAfterMs = performance.now() - started;
  const stray = sockets[4];
  const closed = new Promise((resolve) => stray.once('disconnect', () => resolve(true)));
  stray.emit('friend:list', bytes);
  const strayClosed = await Promise.race([closed, sleep(30_000).then(() => false)]);
  for (const socket of sockets) socket.disconnect();
  const refused = answers.filter((a) => a.status === 'fulfilled' && typeof a.value.error === 'string').length;
  return {
    'uploads refused': refused,
    'refused after ms': refusedAfterMs.toFixed(0),
    'stray attachment closed': strayClosed,
  };
}

// A signed-in polling client posts one body of many small packets.
async function pollingBody(url, token) {
  const base = `${url}/socket.io/?EIO=4&transport=polling`;
  const open = await (await fetch(base)).text();
  const { sid } = JSON.parse(open.slice(1));
  await fetch(`${base}&sid=${sid}`, { method: 'POST', body: `40${JSON.stringify({ token })}` });
  await fetch(`${base}&sid=${sid}`);
  const packet = '42["friend:list"]';
  const body = Array.from({ length: Math.floor(900_000 / (packet.length + 1)) }, () => packet).join('\x1e');
  const started = performance.now();
  const posted = await fetch(`${base}&sid=${sid}`, { method: 'POST', body });
  return {
    'body KB': (body.length / 1024).toFixed(0),
    'post status': posted.status,
    'post took ms': (performance.now() - started).toFixed(0),
  };
}

const dataDir = mkdtempSync(path.join(tmpdir(), 'kavro-soak-'));
const server = await startKavroServer(bin, dataDir);
const admin = (...args) => run(bin, ['admin', ...args, '--data-dir', dataDir]).then(({ stdout }) => stdout.trim());
try {
  const tokens = [];
  for (let i = 0; i < 20; i++) {
    await admin('user', 'add', `soak${i}`);
    tokens.push(await admin('token', `soak${i}`));
  }
  const probe = startProbe(server.url, tokens[0]);
  await probe.ready;
  await sleep(1_000);
  const baseline = rssMb(server.pid);
  console.log(JSON.stringify({ phase: 'start', 'rss MB': baseline.toFixed(0) }));
  await phase(`${crowd} connections at once`, server, probe, () => openCrowd(server.url, tokens));
  await phase(`${flood} requests as fast as possible`, server, probe, () => fireRequests(server.url, tokens[1]));
  await phase(`${idleCount} idle connections from one address`, server, probe, () =>
    holdIdleConnections(server.url, tokens[2]),
  );
  await phase(`${fileMb} MB upload, ${readerCount} slow readers`, server, probe, () =>
    largeFile(server.url, tokens[3]),
  );
  await phase(`4 × ${hostileMb} MB of no picture, and an attachment nobody takes`, server, probe, () =>
    hostileUploads(server.url, tokens[5]),
  );
  await phase('a polling body of small packets', server, probe, () => pollingBody(server.url, tokens[4]));
  await sleep(10_000);
  probe.stop();
  console.log(
    JSON.stringify({
      phase: 'after everyone left (10 s)',
      'rss MB': rssMb(server.pid).toFixed(0),
      'rss at start MB': baseline.toFixed(0),
      'server alive': !server.exited(),
    }),
  );
} finally {
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
