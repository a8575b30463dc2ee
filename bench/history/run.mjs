#!/usr/bin/env node
// History pages and the conversation list of a user with many stored messages: the time from a
// request to its answer, and meanwhile how long another user's small requests wait (a request
// that holds the service's loop stalls every socket). See README.md.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { io } from 'socket.io-client';
import { fixed, percentile, printTable, programsOf } from '../support/report.mjs';
import { startKavroServer } from '../support/server-process.mjs';
import { seedGroup, seedMessages, seedUsers } from '../support/seed.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');
const REQUEST_TIMEOUT_MS = 30_000;
const PROBE_EVERY_MS = 5;

const USAGE = `usage: node bench/history/run.mjs [flags]
  --messages N       messages stored for the reading user (default 100000)
  --partners N       direct conversations they are spread over (default 20), plus 5 groups
  --pages N          history pages of 50 asked, one after another (default 300)
  --lists N          conversation lists asked, one after another (default 100)
  --against PROGRAM  a second kavro-server (another build), measured first on the same data
The server is $KAVRO_SERVER_BIN or build/bin/kavro-server (use an optimised build).`;

const { values } = parseArgs({
  options: {
    messages: { type: 'string', default: '100000' },
    partners: { type: 'string', default: '20' },
    pages: { type: 'string', default: '300' },
    lists: { type: 'string', default: '100' },
    against: { type: 'string' },
    help: { type: 'boolean', default: false },
  },
});
if (values.help) {
  console.log(USAGE);
  process.exit(0);
}
const messages = Number(values.messages);
const partners = Number(values.partners);
const pages = Number(values.pages);
const lists = Number(values.lists);
const bounded = (n, min, max) => Number.isInteger(n) && n >= min && n <= max;
if (
  !bounded(messages, 100, 10_000_000) ||
  !bounded(partners, 1, 1000) ||
  !bounded(pages, 1, 100_000) ||
  !bounded(lists, 1, 100_000)
) {
  console.error(USAGE);
  process.exit(2);
}

function connect(url, token) {
  const socket = io(url, { auth: { token }, forceNew: true, reconnection: false, transports: ['websocket'] });
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

async function timed(socket, event, payload) {
  const started = performance.now();
  const answer = await socket.timeout(REQUEST_TIMEOUT_MS).emitWithAck(event, payload);
  if (answer?.error) throw new Error(`${event} was refused: ${answer.error}`);
  return { ms: performance.now() - started, answer };
}

// Small requests from another user, one after another with a short pause, until stopped: how long
// each waited.
function startProbe(socket) {
  const waits = [];
  let running = true;
  const done = (async () => {
    while (running) {
      waits.push((await timed(socket, 'friend:list', {})).ms);
      await new Promise((r) => setTimeout(r, PROBE_EVERY_MS));
    }
  })();
  return {
    stop: async () => {
      running = false;
      await done;
      return waits.sort((a, b) => a - b);
    },
  };
}

async function measure(url, reader, probeUser, partner) {
  const socket = await connect(url, reader.token);
  const probeSocket = await connect(url, probeUser.token);
  try {
    // Warm-up: statement caches, the page cache.
    for (let i = 0; i < 20; i++) {
      await timed(socket, 'messages:history', { recipientId: partner.id, limit: 50 });
      await timed(socket, 'conversations:list', {});
    }
    const pageMs = [];
    let bytes = 0;
    let before;
    const probe = startProbe(probeSocket);
    for (let i = 0; i < pages; i++) {
      // Walks back through the conversation, and starts over at its newest page when it runs out.
      const { ms, answer } = await timed(socket, 'messages:history', {
        recipientId: partner.id,
        limit: 50,
        ...(before ? { before } : {}),
      });
      pageMs.push(ms);
      bytes += JSON.stringify(answer).length;
      before = answer.hasMore ? answer.messages[0].id : undefined;
    }
    const pageProbe = await probe.stop();
    const listMs = [];
    let rows = 0;
    const listProbeRun = startProbe(probeSocket);
    for (let i = 0; i < lists; i++) {
      const { ms, answer } = await timed(socket, 'conversations:list', {});
      listMs.push(ms);
      rows = answer.conversations.length;
    }
    const listProbe = await listProbeRun.stop();
    pageMs.sort((a, b) => a - b);
    listMs.sort((a, b) => a - b);
    return {
      pageP50: percentile(pageMs, 0.5),
      pageP99: percentile(pageMs, 0.99),
      pageBytes: Math.round(bytes / pages),
      listP50: percentile(listMs, 0.5),
      listP99: percentile(listMs, 0.99),
      listRows: rows,
      probeP99: percentile(
        [...pageProbe, ...listProbe].sort((a, b) => a - b),
        0.99,
      ),
      probeMax: Math.max(...pageProbe, ...listProbe),
    };
  } finally {
    socket.disconnect();
    probeSocket.disconnect();
  }
}

// The other build (usually the older one) goes first: it makes the data folder, and ours then
// upgrades the schema, which an older build would refuse.
const programs = programsOf(bin, values.against).reverse();
const dataDir = mkdtempSync(path.join(tmpdir(), 'kavro-bench-history-'));
try {
  console.error(`history: seeding ${messages} messages over ${partners} conversations and 5 groups`);
  const users = await seedUsers(programs[0].program, dataDir, partners + 2);
  const [reader, probeUser, ...others] = users;
  const conversations = others.map((other) => ({ direct: [reader.id, other.id] }));
  for (let g = 0; g < 5; g++) {
    const members = others.slice(g, g + 4).map((u) => u.id);
    await seedGroup(dataDir, 100 + g, reader.id, members);
    conversations.push({ group: 100 + g, sender: members[0] });
  }
  await seedMessages(dataDir, conversations, messages);

  const results = [];
  for (const { name, program } of programs) {
    const server = await startKavroServer(program, dataDir);
    try {
      results.push({ name, ...(await measure(server.url, reader, probeUser, others[0])) });
    } finally {
      await server.stop();
    }
  }
  console.log(
    `history: ${messages} stored messages of one user over ${partners} direct conversations and 5 groups; ` +
      `${pages} pages of 50 (about ${results[0].pageBytes} bytes each), ${lists} conversation lists of ${results[0].listRows} rows`,
  );
  const rows = [
    ['server', 'page p50 ms', 'page p99 ms', 'list p50 ms', 'list p99 ms', 'other user p99 ms', 'other user max ms'],
  ];
  for (const r of results) {
    rows.push([
      r.name,
      fixed(r.pageP50),
      fixed(r.pageP99),
      fixed(r.listP50),
      fixed(r.listP99),
      fixed(r.probeP99),
      fixed(r.probeMax),
    ]);
  }
  rows.push(['goal', '< 2', '', '< 5', '', '', '']);
  printTable(rows);
  console.log(JSON.stringify({ benchmark: 'history', config: { messages, partners, pages, lists }, results }));
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
