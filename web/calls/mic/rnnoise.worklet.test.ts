import { beforeAll, describe, expect, it, vi } from 'vitest';

type Processor = {
  port: { onmessage: ((event: MessageEvent) => void) | null };
  process: (inputs: Float32Array[][], outputs: Float32Array[][]) => boolean;
};
let Rnnoise: new () => Processor;
const calls: string[] = [];
const frames: number[][] = [];

// RNNoise stands in as a module that halves every sample it is given, and says what it saw.
vi.mock('@jitsi/rnnoise-wasm/dist/rnnoise-sync.js', () => ({
  default: () => {
    const heap = new Float32Array(4096);
    return {
      HEAPF32: heap,
      _malloc: (bytes: number) => {
        calls.push(`malloc ${bytes}`);
        return 64;
      },
      _free: () => calls.push('free'),
      _rnnoise_create: () => 9,
      _rnnoise_destroy: (state: number) => calls.push(`destroy ${state}`),
      _rnnoise_process_frame: (state: number, out: number, input: number) => {
        const at = input / 4;
        frames.push([...heap.slice(at, at + 3)]);
        for (let i = 0; i < 480; i += 1) heap[out / 4 + i] = heap[at + i] / 2;
        return 0;
      },
    };
  },
}));

beforeAll(async () => {
  vi.stubGlobal(
    'AudioWorkletProcessor',
    class {
      port = { onmessage: null };
    },
  );
  vi.stubGlobal('registerProcessor', (name: string, processor: typeof Rnnoise) => {
    if (name === 'kavro-rnnoise') Rnnoise = processor;
  });
  await import('./rnnoise.worklet');
});

describe('the RNNoise worklet', () => {
  it('denoises whole 480-sample frames on the 16-bit scale and plays them on without a gap', () => {
    const node = new Rnnoise();
    const played: number[] = [];
    let next = 1;
    for (let block = 0; block < 60; block += 1) {
      const input = Float32Array.from({ length: 128 }, () => (next++ % 1000) / 1000);
      const output = new Float32Array(128);
      expect(node.process([[input]], [[output]])).toBe(true);
      played.push(...output);
    }
    // The frame reaches RNNoise scaled to ±32768.
    expect(frames[0].map((x) => Math.round(x))).toEqual([33, 66, 98]);
    // Seven blocks of silence while the first frames gather, then every sample, in order, once.
    const delay = 7 * 128;
    expect(played.slice(0, delay).every((x) => x === 0)).toBe(true);
    const after = played.slice(delay);
    after.forEach((x, i) => expect(x).toBeCloseTo((((i + 1) % 1000) / 1000) / 2, 5));
  });

  it('frees its state once on "destroy" and stops', () => {
    const node = new Rnnoise();
    calls.length = 0;
    node.port.onmessage?.({ data: { type: 'destroy' } } as MessageEvent);
    node.port.onmessage?.({ data: { type: 'destroy' } } as MessageEvent);
    expect(calls).toEqual(['free', 'destroy 9']);
    expect(node.process([[new Float32Array(128)]], [[new Float32Array(128)]])).toBe(false);
  });
});
