// The one loader of the microphone worklets and of RNNoise's WebAssembly. Each worklet is its own
// module, built as an ES worker so that the audio worklet registers its processor; the
// WebAssembly is fetched and compiled once per page, and every pipeline's RNNoise processor
// instantiates that one compiled module.
import rnnoiseWasmUrl from '@jitsi/rnnoise-wasm/dist/rnnoise.wasm?url';
import gateUrl from './noise-gate.worklet.ts?worker&url';
import rnnoiseUrl from './rnnoise.worklet.ts?worker&url';

// RNNoise first, then the gate that follows it.
export async function addMicWorklets(context: BaseAudioContext): Promise<void> {
  await context.audioWorklet.addModule(rnnoiseUrl);
  await context.audioWorklet.addModule(gateUrl);
}

// Concurrent callers share one load; a failed one is not kept, so the next pipeline tries again.
export function createRnnoiseLoader(fetchBinary: () => Promise<ArrayBuffer>): () => Promise<WebAssembly.Module> {
  let loading: Promise<WebAssembly.Module> | null = null;
  return function loadRnnoiseBinary() {
    if (!loading) {
      const attempt = fetchBinary().then((bytes) => WebAssembly.compile(bytes));
      loading = attempt;
      attempt.catch(() => {
        if (loading === attempt) loading = null;
      });
    }
    return loading;
  };
}

export const loadRnnoiseBinary = createRnnoiseLoader(async () => {
  const response = await fetch(rnnoiseWasmUrl);
  if (!response.ok) throw new Error(`RNNoise WebAssembly: HTTP ${response.status}`);
  return response.arrayBuffer();
});
