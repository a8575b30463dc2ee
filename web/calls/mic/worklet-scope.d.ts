// The audio worklet's global scope, which the DOM library does not describe.
declare abstract class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: AudioWorkletNodeOptions);
  abstract process(
    inputs: Float32Array[][],
    outputs: Float32Array[][],
    parameters: Record<string, Float32Array>,
  ): boolean;
}

declare function registerProcessor(
  name: string,
  processor: new (options?: AudioWorkletNodeOptions) => AudioWorkletProcessor,
): void;

declare module '@jitsi/rnnoise-wasm/dist/rnnoise.js' {
  // RNNoise 0.2 compiled by Emscripten; the loader writes the module's functions and heap onto the
  // options object it is given, which it also resolves with.
  export interface RnnoiseModule {
    HEAPF32: Float32Array;
    _malloc(bytes: number): number;
    _free(pointer: number): void;
    _rnnoise_create(model: number): number;
    _rnnoise_destroy(state: number): void;
    _rnnoise_process_frame(state: number, output: number, input: number): number;
  }
  export interface RnnoiseLoaderOptions {
    // Instantiates the WebAssembly itself instead of fetching it; returns the instance's exports.
    instantiateWasm?: (
      imports: WebAssembly.Imports,
      receive: (instance: WebAssembly.Instance) => void,
    ) => WebAssembly.Exports | false;
    onRuntimeInitialized?: () => void;
  }
  const createRNNWasmModule: (options?: RnnoiseLoaderOptions) => Promise<RnnoiseModule>;
  export default createRNNWasmModule;
}
