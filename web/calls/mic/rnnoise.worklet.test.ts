import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

type Processor = {
  port: { onmessage: ((event: MessageEvent) => void) | null; posted: unknown[] };
  process: (inputs: Float32Array[][], outputs: Float32Array[][]) => boolean;
};
type ProcessorClass = new (options?: AudioWorkletNodeOptions) => Processor;
let Rnnoise: ProcessorClass;

// RNNoise itself, compiled here as the page compiles it.
const rnnoiseWasm = readFileSync(createRequire(import.meta.url).resolve('@jitsi/rnnoise-wasm/dist/rnnoise.wasm'));
const compiled = new WebAssembly.Module(rnnoiseWasm);
const withModule = (module: WebAssembly.Module): AudioWorkletNodeOptions => ({
  processorOptions: { maxChannels: 1, module },
});

// Or, where a test needs to see the frames, a stand-in for Emscripten's loader that writes the
// module onto the options object as the real one does, and whose RNNoise halves every sample.
const standIn = { on: false, calls: [] as string[], frames: [] as number[][] };
vi.mock('@jitsi/rnnoise-wasm/dist/rnnoise.js', async (original) => {
  const real = (await original<{ default: (options: object) => Promise<unknown> }>()).default;
  return {
    default: (options: { onRuntimeInitialized?: () => void }) => {
      if (!standIn.on) return real(options);
      const heap = new Float32Array(4096);
      Object.assign(options, {
        HEAPF32: heap,
        _malloc: (bytes: number) => (standIn.calls.push(`malloc ${bytes}`), 64),
        _free: () => standIn.calls.push('free'),
        _rnnoise_create: () => 9,
        _rnnoise_destroy: (state: number) => standIn.calls.push(`destroy ${state}`),
        _rnnoise_process_frame: (_state: number, out: number, input: number) => {
          const at = input / 4;
          standIn.frames.push([...heap.slice(at, at + 3)]);
          for (let i = 0; i < 480; i += 1) heap[out / 4 + i] = heap[at + i] / 2;
          return 0;
        },
      });
      options.onRuntimeInitialized?.();
      return Promise.resolve(options);
    },
  };
});

beforeAll(async () => {
  vi.stubGlobal(
    'AudioWorkletProcessor',
    class {
      port = {
        onmessage: null,
        posted: [] as unknown[],
        postMessage(message: unknown) {
          this.posted.push(message);
        },
      };
    },
  );
  vi.stubGlobal('registerProcessor', (name: string, processor: ProcessorClass) => {
    if (name === 'kavro-rnnoise') Rnnoise = processor;
  });
  await import('./rnnoise.worklet');
});

beforeEach(() => {
  standIn.on = false;
  standIn.calls.length = 0;
  standIn.frames.length = 0;
});

// Seeded white noise through a one-pole low-pass (brown noise), about `level` RMS: the noise
// RNNoise's model reliably removes (plain white noise it often leaves for seconds).
function brownNoise(seed: number, level: number): () => number {
  let state = seed;
  let low = 0;
  return () => {
    state = (Math.imul(state, 1_103_515_245) + 12_345) >>> 0;
    low = 0.98 * low + (state / 2 ** 32 - 0.5) * 2;
    return (low * level) / 2.9;
  };
}

const rms = (samples: number[]): number => Math.sqrt(samples.reduce((sum, x) => sum + x * x, 0) / samples.length);

describe('the RNNoise worklet', () => {
  it('instantiates the compiled module it is given, says so, and takes noise down to near silence', () => {
    const node = new Rnnoise(withModule(compiled));
    expect(node.port.posted).toEqual([{ type: 'ready' }]);
    const next = brownNoise(7, 0.05);
    const heard: number[] = [];
    const played: number[] = [];
    // One second of 128-sample blocks at 48 kHz.
    for (let block = 0; block < 375; block += 1) {
      const input = Float32Array.from({ length: 128 }, next);
      const output = new Float32Array(128);
      expect(node.process([[input]], [[output]])).toBe(true);
      heard.push(...input);
      played.push(...output);
    }
    // The second half, at least 40 dB down.
    const before = rms(heard.slice(24_000));
    const after = rms(played.slice(24_000));
    expect(before).toBeGreaterThan(0.03);
    expect(after).toBeLessThan(before / 100);
  });

  it('fails to construct without a module that starts, so the page hears of it', () => {
    expect(
      () => new Rnnoise(withModule(new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])))),
    ).toThrow();
  });

  it('denoises whole 480-sample frames on the 16-bit scale and plays them on without a gap', () => {
    standIn.on = true;
    const node = new Rnnoise(withModule(compiled));
    const played: number[] = [];
    let next = 1;
    for (let block = 0; block < 60; block += 1) {
      const input = Float32Array.from({ length: 128 }, () => (next++ % 1000) / 1000);
      const output = new Float32Array(128);
      expect(node.process([[input]], [[output]])).toBe(true);
      played.push(...output);
    }
    // The frame reaches RNNoise scaled to ±32768.
    expect(standIn.frames[0].map((x) => Math.round(x))).toEqual([33, 66, 98]);
    // Seven blocks of silence while the first frames gather, then every sample, in order, once.
    const delay = 7 * 128;
    expect(played.slice(0, delay).every((x) => x === 0)).toBe(true);
    const after = played.slice(delay);
    after.forEach((x, i) => expect(x).toBeCloseTo(((i + 1) % 1000) / 1000 / 2, 5));
  });

  it('frees its state once on "destroy" and stops', () => {
    standIn.on = true;
    const node = new Rnnoise(withModule(compiled));
    standIn.calls.length = 0;
    node.port.onmessage?.({ data: { type: 'destroy' } } as MessageEvent);
    node.port.onmessage?.({ data: { type: 'destroy' } } as MessageEvent);
    expect(standIn.calls).toEqual(['free', 'destroy 9']);
    expect(node.process([[new Float32Array(128)]], [[new Float32Array(128)]])).toBe(false);
  });
});
