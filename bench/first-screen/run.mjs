#!/usr/bin/env node
// The web client's first screen as the chat service serves it: the bytes on the wire (headers and
// bodies as sent) of everything Chromium loads until the sign-in screen shows and the network is
// quiet, and the time until it shows. See README.md.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { fixed, printTable, programsOf } from '../support/report.mjs';
import { startKavroServer } from '../support/server-process.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = process.env.KAVRO_SERVER_BIN ?? path.join(repoRoot, 'build/bin/kavro-server');
const QUIET_MS = 1_000;
const WAIT_MS = 30_000;

const USAGE = `usage: node bench/first-screen/run.mjs [--loads N] [--against PROGRAM]
  --loads N          page loads per server, each in a fresh browser context (default 3)
  --against PROGRAM  a second kavro-server (another build, serving the web client next to it)
Each server serves the web client its build put beside it (bin/../web). The server is
$KAVRO_SERVER_BIN or build/bin/kavro-server; the browser $KAVRO_CHROMIUM or /usr/bin/chromium.`;

const { values } = parseArgs({
  options: {
    loads: { type: 'string', default: '3' },
    against: { type: 'string' },
    help: { type: 'boolean', default: false },
  },
});
if (values.help) {
  console.log(USAGE);
  process.exit(0);
}
const loads = Number(values.loads);
if (!Number.isInteger(loads) || loads < 1 || loads > 100) {
  console.error(USAGE);
  process.exit(2);
}

// One load in a fresh context (an empty cache): bytes per response and the time to the sign-in screen.
async function load(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const responses = [];
  const pending = new Set();
  let lastActivity = performance.now();
  page.on('request', (request) => {
    pending.add(request);
    lastActivity = performance.now();
  });
  const settle = async (request) => {
    pending.delete(request);
    lastActivity = performance.now();
    const response = await request.response();
    const sizes = await request.sizes().catch(() => null);
    if (!response || !sizes) return;
    responses.push({
      path: new URL(request.url()).pathname,
      bytes: sizes.responseHeadersSize + sizes.responseBodySize,
      encoding: (await response.allHeaders())['content-encoding'] ?? 'identity',
    });
  };
  const settled = [];
  page.on('requestfinished', (request) => settled.push(settle(request)));
  page.on('requestfailed', (request) => pending.delete(request));
  try {
    const started = performance.now();
    await page.goto(url, { timeout: WAIT_MS });
    await page.getByRole('button', { name: 'Open in browser' }).waitFor({ timeout: WAIT_MS });
    const shownMs = performance.now() - started;
    const deadline = performance.now() + WAIT_MS;
    while ((pending.size > 0 || performance.now() - lastActivity < QUIET_MS) && performance.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
    }
    await Promise.all(settled);
    return { shownMs, responses };
  } finally {
    await context.close();
  }
}

const browser = await chromium.launch({
  executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});
const results = [];
try {
  for (const { name, program } of programsOf(bin, values.against)) {
    const dataDir = mkdtempSync(path.join(tmpdir(), 'kavro-bench-first-screen-'));
    const server = await startKavroServer(program, dataDir);
    try {
      const runs = [];
      for (let i = 0; i < loads; i++) runs.push(await load(browser, `${server.url}/`));
      const last = runs.at(-1);
      const total = (run) => run.responses.reduce((sum, r) => sum + r.bytes, 0);
      const shown = runs.map((r) => r.shownMs).sort((a, b) => a - b);
      results.push({
        name,
        bytes: total(last),
        requests: last.responses.length,
        shownMedianMs: shown[Math.floor(shown.length / 2)],
        largest: [...last.responses].sort((a, b) => b.bytes - a.bytes).slice(0, 5),
      });
    } finally {
      await server.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
console.log(
  `first screen: the sign-in screen from the chat service, ${loads} loads each in a fresh browser context (no cache)`,
);
const rows = [['server', 'requests', 'KB on the wire', 'shown after ms (median)', 'largest responses']];
for (const r of results) {
  const largest = r.largest
    .map((x) => `${path.basename(x.path)} ${(x.bytes / 1024).toFixed(1)} KB ${x.encoding}`)
    .join(', ');
  rows.push([r.name, r.requests, fixed(r.bytes / 1024, 1), fixed(r.shownMedianMs, 0), largest]);
}
rows.push(['goal', '', '<= 150', '', '']);
printTable(rows);
console.log(JSON.stringify({ benchmark: 'first-screen', config: { loads }, results }));
process.exitCode = results.every((r) => r.bytes > 0) ? 0 : 1;
