// What the page and the microphone worklets share: the processors' names, the RNNoise
// processor's options and the messages on its port.

export const NOISE_GATE_PROCESSOR = 'kavro-noise-gate';
export const RNNOISE_PROCESSOR = 'kavro-rnnoise';

// Page to processor: frees the noise suppressor's state; the node is not used again.
export interface DestroyMessage {
  type: 'destroy';
}

// Processor to page: RNNoise is instantiated and the frames go through it.
export interface ReadyMessage {
  type: 'ready';
}

export interface RnnoiseOptions {
  maxChannels: number;
  // Compiled once by the page: the audio thread only instantiates it.
  module: WebAssembly.Module;
}
