// The one loader of the microphone worklets: each is its own module, built as an ES worker so
// that the audio worklet registers its processor.
import gateUrl from './noise-gate.worklet.ts?worker&url';
import rnnoiseUrl from './rnnoise.worklet.ts?worker&url';

// RNNoise first, then the gate that follows it.
export async function addMicWorklets(context: BaseAudioContext): Promise<void> {
  await context.audioWorklet.addModule(rnnoiseUrl);
  await context.audioWorklet.addModule(gateUrl);
}
