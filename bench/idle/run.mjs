#!/usr/bin/env node
// Idle memory: what each server holds per connection that joined a namespace and then only
// answers pings, ours against the npm socket.io server, in one run. See README.md.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { grantableDescriptors, withDescriptors } from '../support/descriptors.mjs';
import { fixed, printTable } from '../support/report.mjs';
import { startServer, stopAllServers } from '../support/server-process.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../..');
const bin = process.env.KAVRO_ECHO_BIN ?? path.join(repoRoot, 'build/bin/kavro-protocol-echo');

const USAGE = `usage: node bench/idle/run.mjs [flags]
  --connections N    idle connections to each server (default 10000)
  --settle S         seconds they are held before the memory is read (default 5)
  --only S           ours or reference (default both)
  --against PROGRAM  a second kavro-protocol-echo (another build), measured in turn
Descriptor limits are raised for both servers and the clients (prlimit; needs root past the hard
limit). Our server is $KAVRO_ECHO_BIN or build/bin/kavro-protocol-echo.`;

const { values } = parseArgs({
  options: {
    connections: { type: 'string', default: '10000' },
    settle: { type: 'string', default: '5' },
    only: { type: 'string' },
    against: { type: 'string' },
    help: { type: 'boolean', default: false },
  },
});
if (values.help) {
  console.log(USAGE);
  process.exit(0);
}
const connections = Number(values.connections);
const settleS = Number(values.settle);
if (!Number.isInteger(connections) || connections < 1 || connections > 500_000 || !(settleS >= 0 && settleS <= 600)) {
  console.error(USAGE);
  process.exit(2);
}
const descriptors = connections + 4096;
if (grantableDescriptors(descriptors) < descriptors) {
  console.error(
    `idle: this machine lets a process have ${grantableDescriptors(descriptors)} descriptors: past about that many connections the servers and the clients fail`,
  );
}
const limited = (command, args) => {
  const [prlimit, limitedArgs] = withDescriptors(descriptors, command, args);
  return { command: prlimit, args: limitedArgs };
};
const ping = ['--ping-interval', '25000', '--ping-timeout', '20000'];

const servers = {
  ours: { label: 'kavro-server', ...limited(bin, ['--port', '0', ...ping]) },
  against: values.against && { label: 'against', ...limited(values.against, ['--port', '0', ...ping]) },
  reference: {
    label: 'reference-server',
    ...limited(process.execPath, [path.join(repoRoot, 'bench/fanout/reference-server.mjs'), '--port', '0', ...ping]),
  },
};
const names = values.only ? [values.only] : ['ours', ...(values.against ? ['against'] : []), 'reference'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rssKb = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]);

// The crowd's process, and its next line of output.
function startCrowd(url) {
  const { command, args } = limited(process.execPath, [
    path.join(import.meta.dirname, 'clients.mjs'),
    '--url',
    url,
    '--count',
    String(connections),
  ]);
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const nextLine = (timeoutMs) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the clients said nothing for ${timeoutMs} ms`)), timeoutMs);
      waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  return {
    nextLine,
    ask: () => child.stdin.write('?\n'),
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}

async function measure(name) {
  const server = await startServer(servers[name]);
  try {
    console.error(`idle: ${name}: ${server.url} (pid ${server.pid}), opening ${connections} connections`);
    await sleep(1000);
    const before = rssKb(server.pid);
    const crowd = startCrowd(server.url);
    try {
      const joinedLine = await crowd.nextLine(connections * 10 + 60_000);
      const [, joined, failed] = joinedLine.match(/joined (\d+) failed (\d+)/).map(Number);
      if (failed) console.error(`idle: ${name}: ${joinedLine}`);
      await sleep(settleS * 1000);
      crowd.ask();
      const lost = Number((await crowd.nextLine(10_000)).match(/lost (\d+)/)[1]);
      const after = rssKb(server.pid);
      const ok = joined === connections && lost === 0 && !server.exited();
      return {
        joined,
        failed,
        lost,
        beforeMb: before / 1024,
        afterMb: after / 1024,
        perConnectionKb: joined ? (after - before) / joined : null,
        ok,
      };
    } finally {
      await crowd.stop();
    }
  } finally {
    await server.stop();
  }
}

const results = {};
for (const name of names) {
  try {
    results[name] = await measure(name);
  } catch (error) {
    console.error(`idle: ${name}: failed: ${error.message}`);
    results[name] = { ok: false, reason: error.message };
  }
}
console.log(`idle: ${connections} WebSocket connections joined to "/", held ${settleS} s`);
const rows = [['server', 'joined', 'lost', 'RSS before MB', 'RSS after MB', 'per connection KB', 'status']];
for (const [name, r] of Object.entries(results)) {
  if (r.joined === undefined) rows.push([name, '-', '-', '-', '-', '-', `failed: ${r.reason}`]);
  else
    rows.push([
      name,
      `${r.joined}/${connections}`,
      r.lost,
      fixed(r.beforeMb, 1),
      fixed(r.afterMb, 1),
      fixed(r.perConnectionKb, 2),
      r.ok ? 'ok' : 'failed',
    ]);
}
rows.push(['goal', '', '', '', '', '<= 8', '']);
printTable(rows);
console.log(JSON.stringify({ benchmark: 'idle', config: { connections, settleS }, results }));
process.exitCode = Object.values(results).every((r) => r.ok) ? 0 : 1;

process.on('SIGINT', () => stopAllServers().finally(() => process.exit(130)));
