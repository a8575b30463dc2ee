// What the page and the microphone worklets share: the processors' names and the one message
// the page sends them.

export const NOISE_GATE_PROCESSOR = 'kavro-noise-gate';
export const RNNOISE_PROCESSOR = 'kavro-rnnoise';

// Frees the noise suppressor's state; the node is not used again.
export interface DestroyMessage {
  type: 'destroy';
}

export interface RnnoiseOptions {
  maxChannels: number;
}
