// The receivers, spread over worker threads: knows when every receiver has a message, and gathers
// the figures of all workers at the end.
import { Worker } from 'node:worker_threads';

const WORKER_URL = new URL('./receiver-worker.mjs', import.meta.url);
const COLLECT_TIMEOUT_MS = 10_000;

export class ReceiverPool {
  // `padLength` is shared with the workers: the sender writes each message's pad length into it
  // before sending, and the workers check what arrives against it.
  constructor({ url, options, room, total, measureFrom, clockStart }) {
    const count = Math.min(options.workers, options.clients);
    this.padLength = new Int32Array(new SharedArrayBuffer(total * 4));
    this.lastArrivalMs = new Int32Array(new SharedArrayBuffer(count * 4));
    this.workersDone = new Uint8Array(total);
    this.failure = null;
    this.onComplete = () => {};
    let firstClient = 0;
    this.workers = Array.from({ length: count }, (_, index) => {
      const clients = Math.floor(options.clients / count) + (index < options.clients % count ? 1 : 0);
      firstClient += clients;
      return new Worker(WORKER_URL, {
        workerData: {
          url,
          transport: options.transport,
          client: options.client,
          clients,
          firstClient: firstClient - clients,
          room,
          total,
          measureFrom,
          clockStart,
          index,
          padLength: this.padLength.buffer,
          lastArrivalMs: this.lastArrivalMs.buffer,
        },
      });
    });
    this.live = new Set(this.workers);
    this.ready = Promise.all(this.workers.map((worker) => this.#watch(worker)));
  }

  #watch(worker) {
    return new Promise((resolve, reject) => {
      worker.on('message', (message) => {
        if (message.type === 'ready') resolve();
        else if (message.type === 'failed') reject(new Error(message.message));
        else if (message.type === 'complete') this.#completed(message.seqs);
        else if (message.type === 'disconnect') this.failure ??= `a receiver was disconnected (${message.reason})`;
      });
      worker.on('error', (error) => {
        this.failure ??= `a receiver thread failed: ${error.message}`;
        reject(error);
      });
      worker.on('exit', (code) => {
        this.live.delete(worker);
        if (code !== 0) this.failure ??= `a receiver thread exited with ${code}`;
        reject(new Error(`a receiver thread exited with ${code} before it was ready`));
      });
    });
  }

  #completed(seqs) {
    let any = false;
    for (const seq of seqs) if (++this.workersDone[seq] === this.workers.length) any = true;
    if (any) this.onComplete();
  }

  complete(seq) {
    return this.workersDone[seq] === this.workers.length;
  }

  lastArrivalNs() {
    let last = 0;
    for (let i = 0; i < this.lastArrivalMs.length; i += 1) last = Math.max(last, Atomics.load(this.lastArrivalMs, i));
    return last * 1e6;
  }

  // Stops the receivers and merges the figures of those that answer; latencies come back sorted.
  async collect() {
    const results = [...this.live].map(
      (worker) =>
        new Promise((resolve) => {
          const timer = setTimeout(() => resolve(null), COLLECT_TIMEOUT_MS);
          const done = (result) => {
            clearTimeout(timer);
            resolve(result);
          };
          worker.on('message', (message) => message.type === 'result' && done(message));
          worker.once('exit', () => done(null));
          worker.postMessage({ type: 'finish' });
        }),
    );
    const parts = (await Promise.all(results)).filter(Boolean);
    const latencies = new Float64Array(parts.reduce((sum, part) => sum + part.latencies.length, 0));
    let offset = 0;
    for (const part of parts) {
      latencies.set(part.latencies, offset);
      offset += part.latencies.length;
    }
    const sum = (key) => parts.reduce((total, part) => total + part[key], 0);
    return {
      latencies: latencies.sort(),
      lastDeliveryNs: Math.max(0, ...parts.map((part) => part.lastDeliveryNs)),
      duplicates: sum('duplicates'),
      reordered: sum('reordered'),
      damaged: sum('damaged'),
      disconnects: sum('disconnects'),
      missingThreads: this.workers.length - parts.length,
    };
  }

  terminate() {
    return Promise.all(this.workers.map((worker) => worker.terminate()));
  }
}
