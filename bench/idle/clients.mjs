// The idle crowd, in a process of its own (started with a descriptor limit to match): opens
// `--count` raw Socket.IO clients, a bounded number at a time, prints `joined N failed M` once
// all have answered, then holds them until its standard input ends, printing `lost N` when
// some close meanwhile.
import { parseArgs } from 'node:util';
import { loopbackAddress } from '../support/loopback.mjs';
import { openRawClient } from '../support/raw-client.mjs';

const { values } = parseArgs({
  options: { url: { type: 'string' }, count: { type: 'string' }, parallel: { type: 'string', default: '256' } },
});
const url = new URL(values.url);
const count = Number(values.count);
const parallel = Number(values.parallel);

const clients = [];
let failed = 0;
let lost = 0;
let firstError = null;
let next = 0;
const worker = async () => {
  while (next < count) {
    const index = next++;
    try {
      clients.push(
        await openRawClient({
          host: url.hostname,
          port: Number(url.port),
          localAddress: loopbackAddress(index),
          onClose: () => lost++,
        }),
      );
    } catch (error) {
      failed++;
      firstError ??= error.message;
    }
  }
};
await Promise.all(Array.from({ length: Math.min(parallel, count) }, worker));
console.log(`joined ${clients.length} failed ${failed}${firstError ? ` first error: ${firstError}` : ''}`);

process.stdin.on('data', () => console.log(`lost ${lost}`));
process.stdin.on('end', () => {
  for (const client of clients) client.destroy();
  process.exit(0);
});
process.stdin.resume();
