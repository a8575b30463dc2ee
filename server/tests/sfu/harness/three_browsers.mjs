// Three Chromium pages in one call through the forwarding unit, with kavro_sfu_harness standing in
// for the signalling layer. Run inside a loopback-only network namespace:
//   unshare -n sh -c 'ip link set lo up && node server/tests/sfu/harness/three_browsers.mjs build/sfu/bin/kavro_sfu_harness'
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { chromium } from 'playwright-core';

const harnessBin = process.argv[2];
const here = path.dirname(new URL(import.meta.url).pathname);
const page = readFileSync(path.join(here, 'page.html'));
const failures = [];
const check = (ok, what) => { console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); if (!ok) failures.push(what); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await fn()) return check(true, what), true;
    await sleep(200);
  }
  check(false, `${what} (timed out)`);
  return false;
}

const http = createServer((_, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(page); });
await new Promise((r) => http.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${http.address().port}/`;

const harness = spawn(harnessBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const pending = new Map();
const held = { session: null, offers: [], ignored: 0 };
const pages = new Map();  // session -> page
const bySession = new Map();
const send = (line) => harness.stdin.write(JSON.stringify(line) + '\n');
createInterface({ input: harness.stdout }).on('line', async (text) => {
  const line = JSON.parse(text);
  if (line.event === 'ready' || line.event === 'admitted') {
    pending.get(line.event)?.(line);
  } else if (line.event === 'offer' && line.session === held.session) {
    held.offers.push(line);
  } else if (line.event === 'answer' || line.event === 'offer') {
    const p = pages.get(line.session);
    if (p) await p.evaluate((m) => window.fromUnit(m), { type: line.event, sdp: line.sdp }).catch(() => {});
  } else if (line.event === 'error' && line.error === "offer ignored while the unit's offer is outstanding") {
    held.ignored++;
  } else if (line.event === 'error') {
    console.log('unit error', line);
  } else if (line.event !== 'error') {
    console.log('unit', line);
  }
});
const next = (event) => new Promise((r) => pending.set(event, r));

const ready = await Promise.race([next('ready'), sleep(5000).then(() => null)]);
if (!ready) throw new Error('harness did not start');

const browser = await chromium.launch({
  executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  timeout: 30000,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--allow-loopback-in-peer-connection', '--autoplay-policy=no-user-gesture-required'],
});

async function join(user) {
  const admitted = next('admitted');
  send({ op: 'admit', call: 'voice:1', user });
  const { session } = await admitted;
  const p = await browser.newPage();
  p.on('console', (m) => { if (m.type() === 'error') console.log(`page ${user}:`, m.text()); });
  await p.exposeFunction('sendToUnit', (msg) => {
    if (msg.type === 'candidate') send({ op: 'candidate', session, candidate: msg.candidate });
    else send({ op: msg.type, session, sdp: msg.sdp });
  });
  await p.goto(url);
  pages.set(session, p);
  bySession.set(user, session);
  await p.evaluate(() => window.start());
  return p;
}

const state = (p) => p.evaluate(() => window.state);
const streamsOf = async (p, kind) => (await state(p)).tracks.filter((t) => t.kind === kind).map((t) => t.stream).sort();
const bytesFrom = async (p, user, kind) => {
  const { tracks } = await state(p);
  const mids = tracks.filter((t) => t.stream === String(user) && t.kind === kind).map((t) => t.mid);
  const stats = await p.evaluate(() => window.inbound());
  return stats.filter((s) => mids.includes(s.mid)).reduce((a, s) => ({ bytes: a.bytes + s.bytes, frames: a.frames + s.frames }), { bytes: 0, frames: 0 });
};

try {
  const p1 = await join(1);
  const p2 = await join(2);
  const p3 = await join(3);
  const all = [[1, p1], [2, p2], [3, p3]];

  for (const [user, p] of all) {
    await until(`page ${user} connected`, async () => (await p.evaluate(() => window.connectionState())) === 'connected');
    const others = all.map(([u]) => String(u)).filter((u) => u !== String(user)).sort();
    await until(`page ${user} gets the others' audio in streams ${others}`, async () => JSON.stringify(await streamsOf(p, 'audio')) === JSON.stringify(others));
  }
  for (const [user, p] of all) {
    for (const [other] of all.filter(([u]) => u !== user)) {
      await until(`page ${user} receives audio bytes from ${other}`, async () => (await bytesFrom(p, other, 'audio')).bytes > 2000);
    }
  }

  await p1.evaluate(() => window.addScreen());
  for (const [user, p] of [[2, p2], [3, p3]]) {
    await until(`page ${user} gets user 1's screen in stream 1`, async () => (await streamsOf(p, 'video')).includes('1'));
    await until(`page ${user} decodes user 1's screen`, async () => (await bytesFrom(p, 1, 'video')).frames > 10);
  }

  send({ op: 'mute', session: bySession.get(2), muted: true });
  await sleep(1000);
  const muted = await bytesFrom(p1, 2, 'audio');
  const other = await bytesFrom(p1, 3, 'audio');
  await sleep(2000);
  check((await bytesFrom(p1, 2, 'audio')).bytes - muted.bytes < 200, 'a server-muted user is not forwarded');
  check((await bytesFrom(p1, 3, 'audio')).bytes - other.bytes > 2000, 'the others still are');
  send({ op: 'mute', session: bySession.get(2), muted: false });
  await until('unmuted audio flows again', async () => (await bytesFrom(p1, 2, 'audio')).bytes - muted.bytes > 2000);

  // User 2 shares too: its browser reuses the video section that carries user 1's screen.
  await p2.evaluate(() => window.addScreen());
  for (const [user, p] of [[1, p1], [3, p3]]) {
    await until(`page ${user} decodes user 2's screen`, async () => (await bytesFrom(p, 2, 'video')).frames > 10);
  }
  await p1.evaluate(() => window.removeScreen());
  await sleep(1500);
  const stopped = await bytesFrom(p3, 1, 'video');
  await sleep(1500);
  check((await bytesFrom(p3, 1, 'video')).frames - stopped.frames < 3, 'a stopped screen share is no longer forwarded');
  check((await bytesFrom(p3, 2, 'video')).frames > 10, "user 2's share carries on");

  // The client's ICE restart after a failure: new credentials, same DTLS, media carries on.
  await p1.evaluate(() => window.restartIce());
  await sleep(2000);
  check((await p1.evaluate(() => window.connectionState())) === 'connected', 'page 1 is connected after an ICE restart');
  const afterRestart = await bytesFrom(p1, 2, 'audio');
  await sleep(1000);
  check((await bytesFrom(p1, 2, 'audio')).bytes > afterRestart.bytes + 1000, 'audio flows after the ICE restart');

  // A collision: the unit's offer for page 1 (user 3 leaves) is held back until page 1's own
  // offer (a new share) has crossed it. The unit ignores page 1's offer; page 1 rolls back.
  held.session = bySession.get(1);
  send({ op: 'leave', session: bySession.get(3) });
  await p3.evaluate(() => window.stop());
  await until('the unit offers page 1 the change', async () => held.offers.length > 0);
  await p1.evaluate(() => window.addScreen());
  await until("the unit ignores page 1's crossing offer", async () => held.ignored > 0);
  held.session = null;
  for (const line of held.offers.splice(0)) await p1.evaluate((m) => window.fromUnit(m), { type: 'offer', sdp: line.sdp });
  await until("page 2 decodes page 1's new share after the collision", async () => (await bytesFrom(p2, 1, 'video')).frames > 10);
  await sleep(500);
  for (const [user, p] of [[1, p1], [2, p2]]) {
    check((await p.evaluate(() => window.connectionState())) === 'connected', `page ${user} stays connected after user 3 left`);
  }
  const before = await bytesFrom(p1, 2, 'audio');
  await sleep(1500);
  check((await bytesFrom(p1, 2, 'audio')).bytes > before.bytes, 'audio still flows between the two left');

  for (const [user, p] of all) {
    const { errors } = await state(p);
    check(errors.length === 0, `page ${user} had no signalling errors ${errors.join('; ')}`);
  }
} finally {
  await browser.close();
  harness.kill();
  http.close();
}
console.log(failures.length ? `${failures.length} failed` : 'all passed');
process.exit(failures.length ? 1 : 0);
