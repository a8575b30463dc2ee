// RNNoise noise suppression as an audio worklet. RNNoise works on frames of 480 samples at
// 48 kHz, the render thread hands over blocks of 128: input is gathered into frames, each frame
// is denoised, and the output is played from a queue that starts once it holds a frame and a
// block, so it never runs dry (a fixed delay of seven blocks, about 19 ms). RNNoise's C interface
// takes samples on the 16-bit scale, so they are scaled on the way in and out.
// The page compiles the WebAssembly once and hands the module over in the processor options: the
// audio thread has no fetch, and compiling there for every pipeline would stall it.
import createRNNWasmModule, { type RnnoiseModule } from '@jitsi/rnnoise-wasm/dist/rnnoise.js';
import { RNNOISE_PROCESSOR, type DestroyMessage, type ReadyMessage, type RnnoiseOptions } from './worklet-messages';

export const FRAME_SAMPLES = 480;
const BLOCK_SAMPLES = 128;
const SCALE = 32_768;
// Two frames and a block: the most the queue holds between two frames.
const QUEUE_SAMPLES = 2 * FRAME_SAMPLES + BLOCK_SAMPLES;

// Emscripten's loader, instantiating the given module at once; throws when RNNoise did not start.
function instantiateRnnoise(compiled: WebAssembly.Module): RnnoiseModule {
  let started = false;
  const module = {
    instantiateWasm: (imports: WebAssembly.Imports, receive: (instance: WebAssembly.Instance) => void) => {
      const instance = new WebAssembly.Instance(compiled, imports);
      receive(instance);
      return instance.exports;
    },
    onRuntimeInitialized: () => {
      started = true;
    },
  };
  createRNNWasmModule(module).catch(() => undefined);
  if (!started) throw new Error('RNNoise did not start');
  return module as unknown as RnnoiseModule;
}

export class KavroRnnoise extends AudioWorkletProcessor {
  private module: RnnoiseModule | null;
  private readonly state: number;
  private readonly frameBytes = FRAME_SAMPLES * Float32Array.BYTES_PER_ELEMENT;
  private readonly pointer: number;
  private readonly frame = new Float32Array(FRAME_SAMPLES);
  private filled = 0;
  private readonly queue = new Float32Array(QUEUE_SAMPLES);
  private head = 0;
  private queued = 0;
  private playing = false;

  constructor(options?: AudioWorkletNodeOptions) {
    super(options);
    const { module: compiled } = options?.processorOptions as RnnoiseOptions;
    const module = instantiateRnnoise(compiled);
    this.module = module;
    this.state = module._rnnoise_create(0);
    this.pointer = module._malloc(this.frameBytes);
    this.port.onmessage = (event: MessageEvent<DestroyMessage>) => {
      if (event.data?.type === 'destroy') this.destroy();
    };
    this.port.postMessage({ type: 'ready' } satisfies ReadyMessage);
  }

  private destroy(): void {
    if (!this.module) return;
    this.module._free(this.pointer);
    this.module._rnnoise_destroy(this.state);
    this.module = null;
  }

  private denoiseFrame(module: RnnoiseModule): void {
    // The heap may have grown (and been replaced) since the last frame.
    const at = this.pointer / Float32Array.BYTES_PER_ELEMENT;
    const heap = module.HEAPF32;
    for (let i = 0; i < FRAME_SAMPLES; i += 1) heap[at + i] = this.frame[i] * SCALE;
    module._rnnoise_process_frame(this.state, this.pointer, this.pointer);
    const out = module.HEAPF32;
    for (let i = 0; i < FRAME_SAMPLES; i += 1) {
      this.queue[(this.head + this.queued + i) % QUEUE_SAMPLES] = out[at + i] / SCALE;
    }
    this.queued += FRAME_SAMPLES;
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const module = this.module;
    const sink = outputs[0]?.[0];
    if (!module) return false;
    const source = inputs[0]?.[0];
    if (source) {
      for (let i = 0; i < source.length; i += 1) {
        this.frame[this.filled] = source[i];
        this.filled += 1;
        if (this.filled === FRAME_SAMPLES) {
          this.denoiseFrame(module);
          this.filled = 0;
        }
      }
    }
    if (!sink) return true;
    if (!this.playing && this.queued >= FRAME_SAMPLES + sink.length) this.playing = true;
    if (!this.playing || this.queued < sink.length) return true;
    for (let i = 0; i < sink.length; i += 1) sink[i] = this.queue[(this.head + i) % QUEUE_SAMPLES];
    this.head = (this.head + sink.length) % QUEUE_SAMPLES;
    this.queued -= sink.length;
    // Mono in, the same on every channel out.
    for (let channel = 1; channel < outputs[0].length; channel += 1) outputs[0][channel].set(sink);
    return true;
  }
}

registerProcessor(RNNOISE_PROCESSOR, KavroRnnoise);
