import { beforeAll, describe, expect, it, vi } from 'vitest';

// The worklet's scope: a base class and the registration, as the audio thread gives them.
let Gate: new () => {
  gain: number;
  belowFrames: number;
  process: (i: Float32Array[][], o: Float32Array[][]) => boolean;
};

beforeAll(async () => {
  vi.stubGlobal('AudioWorkletProcessor', class {});
  vi.stubGlobal('registerProcessor', (name: string, processor: typeof Gate) => {
    if (name === 'kavro-noise-gate') Gate = processor;
  });
  await import('./noise-gate.worklet');
});

const BLOCK = 128;
const RATE = 48_000;
let phase = 0;

// Synthetic 128-sample blocks: a 440 Hz tone of `amplitude` over white noise of `noise`, made
// from a fixed sequence so that every run sees the same samples.
let seed = 7;
const noiseSample = (): number => {
  seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
  return seed / 1_073_741_824 - 1;
};
function block(amplitude: number, noise = 0): Float32Array {
  const out = new Float32Array(BLOCK);
  for (let i = 0; i < BLOCK; i += 1) {
    out[i] = amplitude * Math.sin((2 * Math.PI * 440 * phase) / RATE) + noise * noiseSample();
    phase += 1;
  }
  return out;
}
const rms = (samples: Float32Array): number => Math.sqrt(samples.reduce((s, x) => s + x * x, 0) / samples.length);

function run(gate: InstanceType<typeof Gate>, input: Float32Array): Float32Array {
  const output = new Float32Array(BLOCK);
  expect(gate.process([[input]], [[output]])).toBe(true);
  return output;
}

describe('the noise gate', () => {
  it('passes a tone over noise and closes on near-silence only after its hold', () => {
    const gate = new Gate();
    // Speech-level tone over faint room noise: through, the gain at 1.
    for (let i = 0; i < 20; i += 1) {
      const input = block(0.1, 0.001);
      expect(rms(run(gate, input))).toBeCloseTo(rms(input), 3);
    }
    // Room tone alone (RMS about 0.0006): 94 blocks are held at full gain.
    for (let i = 0; i < 94; i += 1) run(gate, block(0, 0.001));
    expect(gate.gain).toBe(1);
    expect(gate.belowFrames).toBe(94);
    // The 95th starts the fade, which is slow: thousands of samples, not a click.
    const fading = run(gate, block(0, 0.001));
    expect(gate.gain).toBeLessThan(1);
    expect(gate.gain).toBeGreaterThan(0.7);
    expect(rms(fading)).toBeGreaterThan(0);
    for (let i = 0; i < 60; i += 1) run(gate, block(0, 0.001));
    expect(gate.gain).toBeLessThan(0.001);
    expect(rms(run(gate, block(0, 0.001)))).toBeLessThan(1e-6);

    // One block of speech opens it again within a few samples.
    const opened = run(gate, block(0.1));
    expect(gate.gain).toBeGreaterThan(0.999);
    expect(gate.belowFrames).toBe(0);
    expect(Math.abs(opened[BLOCK - 1])).toBeGreaterThan(0);
  });

  it('holds its gain in the band between the thresholds and counts anew after it', () => {
    const gate = new Gate();
    for (let i = 0; i < 90; i += 1) run(gate, block(0));
    expect(gate.belowFrames).toBe(90);
    // A sine of peak 0.006 has an RMS of about 0.0042: between 0.0024 and 0.006.
    run(gate, block(0.006));
    expect(gate.belowFrames).toBe(0);
    expect(gate.gain).toBe(1);
    for (let i = 0; i < 94; i += 1) run(gate, block(0));
    expect(gate.gain).toBe(1);
  });

  it('stays alive and silent without input, and feeds every output channel', () => {
    const gate = new Gate();
    const silent = new Float32Array(BLOCK);
    expect(gate.process([], [[silent]])).toBe(true);
    expect(gate.process([[]], [[silent]])).toBe(true);
    expect(silent.every((x) => x === 0)).toBe(true);

    const input = block(0.1);
    const left = new Float32Array(BLOCK);
    const right = new Float32Array(BLOCK);
    expect(gate.process([[input]], [[left, right]])).toBe(true);
    expect([...right]).toEqual([...left]); // the missing second input channel takes the first
    expect(rms(left)).toBeCloseTo(rms(input), 3);
  });
});
