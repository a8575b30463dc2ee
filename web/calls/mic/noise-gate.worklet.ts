// The noise gate "kavro-noise-gate", after RNNoise: it clamps the faint room tone left between
// words to silence. It runs on the audio render thread, so it keeps gating while the window is
// in the background, where a gate driven by timers or animation frames would freeze.
import { NOISE_GATE_PROCESSOR } from './worklet-messages';

// A block above this RMS opens the gate at once.
export const OPEN_RMS = 0.006;
// Blocks below this RMS count towards closing it.
export const CLOSE_RMS = 0.0024;
// Quiet blocks held before it closes: 94 blocks of 128 samples at 48 kHz, about 250 ms.
export const HOLD_FRAMES = 94;
// Per-sample smoothing towards a higher gain, and towards a lower or equal one.
export const ATTACK = 0.4;
export const RELEASE = 0.0018;

export class KavroNoiseGate extends AudioWorkletProcessor {
  gain = 1;
  belowFrames = 0;

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const input = inputs[0];
    const output = outputs[0];
    // No input yet: a silent block, and stay alive.
    if (!input || input.length === 0 || !output) return true;
    const first = input[0];
    let sum = 0;
    for (let i = 0; i < first.length; i += 1) sum += first[i] * first[i];
    const rms = first.length > 0 ? Math.sqrt(sum / first.length) : 0;

    let target = this.gain;
    if (rms > OPEN_RMS) {
      target = 1;
      this.belowFrames = 0;
    } else if (rms < CLOSE_RMS) {
      this.belowFrames += 1;
      if (this.belowFrames > HOLD_FRAMES) target = 0;
    } else {
      this.belowFrames = 0;
    }
    const factor = target > this.gain ? ATTACK : RELEASE;

    let reached = this.gain;
    for (let channel = 0; channel < output.length; channel += 1) {
      const source = input[channel] ?? first;
      const sink = output[channel];
      let gain = this.gain;
      for (let i = 0; i < sink.length; i += 1) {
        gain += factor * (target - gain);
        sink[i] = (source[i] ?? 0) * gain;
      }
      reached = gain;
    }
    this.gain = reached;
    return true;
  }
}

registerProcessor(NOISE_GATE_PROCESSOR, KavroNoiseGate);
