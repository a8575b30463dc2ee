#!/usr/bin/env node
// Fan-out benchmark: N clients in one room, one sender, our server against the npm socket.io
// server doing the same work, driven by the same code in the same run. See README.md.
import { accessSync, constants } from 'node:fs';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { runFanout } from './fanout-run.mjs';
import { reexecWithDescriptors, withDescriptors } from '../support/descriptors.mjs';
import { cpuSeconds, ServerUnavailable, startServer, stopAllServers } from '../support/server-process.mjs';

const repoRoot = path.resolve(import.meta.dirname, '../..');
const MAX_DELIVERIES = 50_000_000;

const USAGE = `usage: node bench/fanout/run.mjs [flags]
  --clients N          receivers in the room (default 200); the sender is one more
  --messages N         measured messages (default 8000)
  --warmup N           messages sent and awaited before measuring (default 500)
  --concurrency N      messages in flight, each until every receiver has it (default 50)
  --rate N             instead of --concurrency: messages per second, sent on schedule
  --size BYTES         JSON size of each message (default 200)
  --transport T        websocket or polling (default websocket)
  --client C           the receivers' client: raw (websocket only) or socket.io, the npm
                       socket.io-client (default raw over websocket, socket.io over polling)
  --only S             ours or reference (default both)
  --against PROGRAM    a second kavro-protocol-echo (another build), run between ours and the reference
  --workers N          receiver threads in the driver (default ${defaultWorkers()})
  --ping-interval MS   for both servers (default 25000)
  --ping-timeout MS    for both servers (default 20000)
  --stall-timeout MS   end a run when nothing arrives for this long (default 10000)
  --timeout MS         end a run that takes longer than this (default 120000)
Our server is $KAVRO_ECHO_BIN or build/bin/kavro-protocol-echo.`;

// Leaves a core for the sender and one for the server.
function defaultWorkers() {
  return Math.max(1, Math.min(4, availableParallelism() - 2));
}

function parseOptions(argv) {
  const values = parseFlags(argv);
  if (values.help) {
    console.log(USAGE);
    process.exit(0);
  }
  const integer = (name, min, max) => {
    const value = Number(values[name]);
    if (Number.isInteger(value) && value >= min && value <= max) return value;
    return usageError(`--${name} must be an integer from ${min} to ${max}`);
  };
  const paced = values.rate !== undefined;
  if (paced && values.concurrency !== undefined) usageError('give --rate or --concurrency, not both');
  if (!['websocket', 'polling'].includes(values.transport)) usageError('--transport must be websocket or polling');
  values.client ??= values.transport === 'websocket' ? 'raw' : 'socket.io';
  if (!['raw', 'socket.io'].includes(values.client)) usageError('--client must be raw or socket.io');
  if (values.client === 'raw' && values.transport !== 'websocket') usageError('the raw client speaks websocket only');
  if (![undefined, 'ours', 'reference'].includes(values.only)) usageError('--only must be ours or reference');
  if (values.only && values.against) usageError('give --only or --against, not both');
  values.concurrency ??= '50';
  const options = {
    clients: integer('clients', 1, 50_000),
    messages: integer('messages', 1, 10_000_000),
    warmup: integer('warmup', 0, 1_000_000),
    rate: paced ? integer('rate', 1, 10_000_000) : null,
    concurrency: paced ? null : integer('concurrency', 1, 1_000_000),
    // A bare message is about 50 bytes; the servers take at most 1,000,000 per packet.
    size: integer('size', 64, 900_000),
    transport: values.transport,
    client: values.client,
    only: values.only ?? null,
    against: values.against ?? null,
    workers: integer('workers', 1, 64),
    pingInterval: integer('ping-interval', 1, 3_600_000),
    pingTimeout: integer('ping-timeout', 1, 3_600_000),
    stallTimeoutMs: integer('stall-timeout', 100, 3_600_000),
    timeoutMs: integer('timeout', 1_000, 86_400_000),
  };
  // Every measured delivery keeps its latency (8 bytes) until the end.
  if (options.clients * options.messages > MAX_DELIVERIES) {
    usageError(`--clients × --messages is over ${MAX_DELIVERIES}`);
  }
  return options;
}

function parseFlags(args) {
  try {
    return parseArgs({
      args,
      options: {
        clients: { type: 'string', default: '200' },
        messages: { type: 'string', default: '8000' },
        warmup: { type: 'string', default: '500' },
        concurrency: { type: 'string' },
        rate: { type: 'string' },
        size: { type: 'string', default: '200' },
        transport: { type: 'string', default: 'websocket' },
        client: { type: 'string' },
        only: { type: 'string' },
        against: { type: 'string' },
        workers: { type: 'string', default: String(defaultWorkers()) },
        'ping-interval': { type: 'string', default: '25000' },
        'ping-timeout': { type: 'string', default: '20000' },
        'stall-timeout': { type: 'string', default: '10000' },
        timeout: { type: 'string', default: '120000' },
        help: { type: 'boolean', short: 'h' },
      },
    }).values;
  } catch (error) {
    return usageError(error.message);
  }
}

function usageError(message) {
  console.error(`fanout: ${message}\n${USAGE}`);
  process.exit(2);
}

// Both ends of every connection need a descriptor: the servers and this driver run with room
// for the crowd.
const descriptorsFor = (options) => options.clients + 4096;

function serverCommands(options) {
  const ping = ['--ping-interval', String(options.pingInterval), '--ping-timeout', String(options.pingTimeout)];
  const limited = (label, program, args) => {
    const [command, limitedArgs] = withDescriptors(descriptorsFor(options), program, args);
    return { label, program, command, args: limitedArgs };
  };
  const echo = ['--port', '0', ...ping];
  const commands = {
    ours: limited(
      'kavro-server',
      process.env.KAVRO_ECHO_BIN || path.join(repoRoot, 'build/bin/kavro-protocol-echo'),
      echo,
    ),
    reference: limited('reference-server', process.execPath, [
      path.join(import.meta.dirname, 'reference-server.mjs'),
      '--port',
      '0',
      ...ping,
    ]),
  };
  if (options.against) commands.against = limited('against', options.against, echo);
  return commands;
}

async function benchmark(name, spec, options) {
  if (name !== 'reference') {
    try {
      accessSync(spec.program, constants.X_OK);
    } catch {
      throw new ServerUnavailable(`no kavro-protocol-echo at ${spec.program} (build it, or set KAVRO_ECHO_BIN)`);
    }
  }
  const server = await startServer(spec).catch((error) => {
    if (name === 'reference' || !(error instanceof ServerUnavailable)) throw error;
    throw new ServerUnavailable(`${spec.program} does not serve the echo protocol: ${error.message}`);
  });
  try {
    console.error(`fanout: ${name}: ${server.url} (pid ${server.pid})`);
    const result = await runFanout(server.url, options, { cpuOfServer: () => cpuSeconds(server.pid) }).catch(
      (error) => ({ ok: false, reason: error.message }),
    );
    if (!result.ok && server.exited()) result.reason = `${result.reason}; the server exited`;
    return result;
  } finally {
    await server.stop();
  }
}

const round = (value, digits) => (value === null || value === undefined ? null : Number(value.toFixed(digits)));

function report(options, results) {
  const load = options.rate ? `rate ${options.rate}/s` : `concurrency ${options.concurrency}`;
  console.log(
    `fan-out: ${options.clients} receivers + 1 sender in one room, ${options.messages} messages of ${options.size} B ` +
      `(warm-up ${options.warmup}), ${options.transport}, ${load}`,
  );
  const rows = [
    [
      'server',
      'delivered',
      'deliveries/s',
      'p50 ms',
      'p99 ms',
      'p99.9 ms',
      'server CPU',
      'CPU µs/delivery',
      'driver CPU',
      'status',
    ],
  ];
  const percent = (value) => (value === null ? '-' : `${Math.round(value * 100)}%`);
  for (const [name, r] of Object.entries(results)) {
    const ms = (value) => (value === null ? '-' : value.toFixed(2));
    if (r.skipped) {
      rows.push([name, '-', '-', '-', '-', '-', '-', '-', '-', 'skipped']);
    } else if (r.expected === undefined) {
      rows.push([name, '-', '-', '-', '-', '-', '-', '-', '-', `failed: ${r.reason}`]);
    } else {
      rows.push([
        name,
        `${r.delivered}/${r.expected}`,
        String(Math.round(r.deliveriesPerS)),
        ms(r.p50Ms),
        ms(r.p99Ms),
        ms(r.p999Ms),
        percent(r.serverCpu),
        ms(r.cpuUsPerDelivery),
        percent(r.driverCpu),
        r.ok ? 'ok' : `failed: ${r.reason}`,
      ]);
    }
  }
  const ratio = ratios(results);
  if (ratio) {
    const { deliveriesPerS, p50Ms, p99Ms } = ratio;
    rows.push([
      'ours/reference',
      '',
      deliveriesPerS.toFixed(2),
      p50Ms.toFixed(2),
      p99Ms.toFixed(2),
      '',
      '',
      '',
      '',
      '',
    ]);
  }
  const widths = rows[0].map((_, column) => Math.max(...rows.map((row) => row[column].length)));
  for (const row of rows)
    console.log(
      row
        .map((cell, column) => cell.padEnd(widths[column]))
        .join('  ')
        .trimEnd(),
    );
  for (const [name, r] of Object.entries(results)) if (r.skipped) console.log(`${name} skipped: ${r.skipped}`);

  const figures = (r) =>
    r.skipped || r.expected === undefined
      ? r
      : {
          ok: r.ok,
          ...(r.ok ? {} : { reason: r.reason }),
          expected: r.expected,
          delivered: r.delivered,
          deliveriesPerS: round(r.deliveriesPerS, 1),
          sendsPerS: round(r.sendsPerS, 1),
          p50Ms: round(r.p50Ms, 3),
          p99Ms: round(r.p99Ms, 3),
          p999Ms: round(r.p999Ms, 3),
          maxMs: round(r.maxMs, 3),
          windowS: round(r.windowS, 3),
          serverCpu: round(r.serverCpu, 3),
          cpuUsPerDelivery: round(r.cpuUsPerDelivery, 3),
          driverCpu: round(r.driverCpu, 3),
          duplicates: r.duplicates,
          reordered: r.reordered,
          damaged: r.damaged,
          disconnects: r.disconnects,
        };
  const { clients, messages, warmup, size, transport, rate, concurrency } = options;
  const line = {
    benchmark: 'fanout',
    config: { clients, messages, warmup, size, transport, ...(rate ? { rate } : { concurrency }) },
    ...Object.fromEntries(Object.entries(results).map(([name, r]) => [name, figures(r)])),
    ratio: ratio && Object.fromEntries(Object.entries(ratio).map(([key, value]) => [key, round(value, 3)])),
  };
  console.log(JSON.stringify(line));
}

// Ours over reference: above 1 is better for throughput, below 1 is better for latency.
function ratios({ ours, reference }) {
  if (!ours?.ok || !reference?.ok) return null;
  return {
    deliveriesPerS: ours.deliveriesPerS / reference.deliveriesPerS,
    p50Ms: ours.p50Ms / reference.p50Ms,
    p99Ms: ours.p99Ms / reference.p99Ms,
  };
}

async function main() {
  const options = parseOptions(process.argv.slice(2));
  reexecWithDescriptors(descriptorsFor(options));
  const commands = serverCommands(options);
  const names = options.only ? [options.only] : ['ours', ...(options.against ? ['against'] : []), 'reference'];
  const results = {};
  for (const name of names) {
    try {
      results[name] = await benchmark(name, commands[name], options);
    } catch (error) {
      if (error instanceof ServerUnavailable && name === 'ours') {
        console.error(`fanout: ours: skipped: ${error.message}`);
        results[name] = { skipped: error.message };
      } else {
        console.error(`fanout: ${name}: failed: ${error.message}`);
        results[name] = { ok: false, reason: error.message };
      }
    }
  }
  report(options, results);
  // Ours missing is a failure only when it was the one run asked for.
  const failed = Object.entries(results).some(([name, r]) =>
    r.skipped ? options.only === name || name === 'against' : !r.ok,
  );
  process.exitCode = failed ? 1 : 0;
}

function stopAndExit(code) {
  if (code >= 128) console.error('fanout: interrupted; stopping the servers');
  stopAllServers().finally(() => process.exit(code));
}
process.on('SIGINT', () => stopAndExit(130));
process.on('SIGTERM', () => stopAndExit(143));
process.on('uncaughtException', (error) => {
  console.error(`fanout: ${error.stack ?? error}`);
  stopAndExit(1);
});
process.on('unhandledRejection', (error) => {
  console.error(`fanout: ${error?.stack ?? error}`);
  stopAndExit(1);
});

await main();
