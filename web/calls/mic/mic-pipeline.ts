// The microphone pipeline: what a call publishes is the capture run through RNNoise and the
// noise gate at 48 kHz (or the raw capture with noise suppression off), out of one
// MediaStreamAudioDestination whose stream never changes, so a peer connection's track stays
// the same when the routing or the capture does. The webview's own noise suppression is never
// used: this is the noise suppression.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import { addMicWorklets, loadRnnoiseBinary } from './load-worklets';
import {
  NOISE_GATE_PROCESSOR,
  RNNOISE_PROCESSOR,
  type DestroyMessage,
  type ReadyMessage,
  type RnnoiseOptions,
} from './worklet-messages';

export const NOISE_SUPPRESSION_KEY = 'kavro.noiseSuppression';
export const INPUT_DEVICE_KEY = 'kavro.audio.inputDeviceId';
export const ECHO_CANCELLATION_KEY = 'kavro.audio.echoCancellation';
export const AUTO_GAIN_KEY = 'kavro.audio.autoGainControl';

export interface MicPipeline {
  stream: MediaStream;
  stop: () => void;
}

export interface MicPipelineDeps {
  storage: () => Storage;
  getUserMedia: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  loadRnnoise: () => Promise<WebAssembly.Module>;
  createContext: () => AudioContext;
  addWorklets: (context: AudioContext) => Promise<void>;
}

// How long the RNNoise processor may take to start on the audio thread before the set-up counts
// as failed: a processor that never starts would publish silence.
export const RNNOISE_START_MS = 5_000;

function rnnoiseStarted(node: AudioWorkletNode): Promise<void> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => finish(new Error('RNNoise processor did not start')), RNNOISE_START_MS);
    const finish = (error?: Error): void => {
      clearTimeout(timer);
      node.port.onmessage = null;
      node.onprocessorerror = null;
      if (error) reject(error);
      else resolve();
    };
    node.port.onmessage = (event: MessageEvent<ReadyMessage>) => {
      if (event.data?.type === 'ready') finish();
    };
    node.onprocessorerror = () => finish(new Error('RNNoise processor failed'));
  });
}

function stored(storage: () => Storage, key: string): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

// "1" is on, any other stored text off, nothing (or storage that refuses) on.
function storedFlag(storage: () => Storage, key: string): boolean {
  const value = stored(storage, key);
  return value === null ? true : value === '1';
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // A node that is already gone.
  }
}

export function createMicPipelines(deps: MicPipelineDeps) {
  const noiseSuppressionEnabled: Writable<boolean> = writable(storedFlag(deps.storage, NOISE_SUPPRESSION_KEY));
  noiseSuppressionEnabled.subscribe((on) => {
    try {
      deps.storage().setItem(NOISE_SUPPRESSION_KEY, on ? '1' : '0');
    } catch {
      // Storage refused: the setting lasts for this page.
    }
  });
  // The last set-up could not build the noise suppression, so its pipeline publishes the raw
  // capture; the next set-up tries again (and clears this when it begins).
  const setupFailed = writable(false);
  const noiseSuppressionUnavailable: Readable<boolean> = derived(
    [setupFailed, noiseSuppressionEnabled],
    ([failed, wanted]) => failed && wanted,
  );

  function getMicConstraints(): MediaTrackConstraints {
    const device = stored(deps.storage, INPUT_DEVICE_KEY);
    // Ideal, not exact: a device that is gone falls back to another one.
    const constraints: MediaTrackConstraints = device && device !== 'default' ? { deviceId: { ideal: device } } : {};
    if (get(noiseSuppressionEnabled)) {
      return {
        ...constraints,
        echoCancellation: storedFlag(deps.storage, ECHO_CANCELLATION_KEY),
        noiseSuppression: false,
        autoGainControl: storedFlag(deps.storage, AUTO_GAIN_KEY),
      };
    }
    return { ...constraints, echoCancellation: false, noiseSuppression: false, autoGainControl: false };
  }

  const capture = (): Promise<MediaStream> => deps.getUserMedia({ audio: getMicConstraints(), video: false });

  async function createMicPipeline(raw: MediaStream): Promise<MicPipeline> {
    const rawPipeline = (): MicPipeline => ({ stream: raw, stop: () => stopTracks(raw) });
    if (raw.getAudioTracks().length === 0) return rawPipeline();

    let context: AudioContext | null = null;
    let unsubscribe: (() => void) | null = null;
    setupFailed.set(false);
    try {
      const module = await deps.loadRnnoise();
      context = deps.createContext();
      if (context.state === 'suspended') await context.resume().catch(() => undefined);
      await deps.addWorklets(context);
      const ctx = context;
      const destination = ctx.createMediaStreamDestination();
      const rnnoise = new AudioWorkletNode(ctx, RNNOISE_PROCESSOR, {
        processorOptions: { maxChannels: 1, module } satisfies RnnoiseOptions,
      });
      const gate = new AudioWorkletNode(ctx, NOISE_GATE_PROCESSOR, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        channelCount: 1,
        channelCountMode: 'explicit',
      });
      await rnnoiseStarted(rnnoise);
      let current = raw;
      let source = ctx.createMediaStreamSource(current);
      let routed = get(noiseSuppressionEnabled);
      let stopped = false;

      const route = (suppress: boolean): void => {
        for (const node of [source, rnnoise, gate]) quietly(() => node.disconnect());
        if (suppress) {
          source.connect(rnnoise);
          rnnoise.connect(gate);
          gate.connect(destination);
        } else {
          source.connect(destination);
        }
        routed = suppress;
      };
      route(routed);

      // One capture at a time: a change that comes while one runs asks for one more pass.
      let running = false;
      let again = false;
      const reacquire = async (): Promise<void> => {
        if (running) {
          again = true;
          return;
        }
        running = true;
        try {
          do {
            again = false;
            const wanted = get(noiseSuppressionEnabled);
            if (wanted === routed) break;
            let next: MediaStream;
            try {
              next = await capture();
            } catch {
              console.warn('[noise-suppression] mic re-acquire failed; keeping current capture');
              again = false;
              break;
            }
            if (stopped) {
              stopTracks(next);
              break;
            }
            quietly(() => source.disconnect());
            const old = current;
            current = next;
            source = ctx.createMediaStreamSource(next);
            route(wanted);
            stopTracks(old);
          } while (again);
        } finally {
          running = false;
        }
      };

      let first = true;
      unsubscribe = noiseSuppressionEnabled.subscribe(() => {
        if (first) {
          first = false;
          return;
        }
        void reacquire();
      });

      const stopSubscription = unsubscribe;
      return {
        stream: destination.stream,
        stop: () => {
          if (stopped) return;
          stopped = true;
          stopSubscription();
          for (const node of [source, rnnoise, gate, destination]) quietly(() => node.disconnect());
          rnnoise.port.postMessage({ type: 'destroy' } satisfies DestroyMessage);
          stopTracks(current);
          void ctx.close().catch(() => undefined);
        },
      };
    } catch (error) {
      console.warn('[noise-suppression] setup failed; publishing raw mic', error);
      setupFailed.set(true);
      unsubscribe?.();
      if (context) void context.close().catch(() => undefined);
      return rawPipeline();
    }
  }

  return {
    noiseSuppressionEnabled: noiseSuppressionEnabled as Writable<boolean>,
    noiseSuppressionUnavailable,
    getMicConstraints,
    captureMicrophone: capture,
    createMicPipeline,
  };
}

export type MicPipelines = ReturnType<typeof createMicPipelines>;

export const micPipelines: MicPipelines = createMicPipelines({
  storage: () => localStorage,
  getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  loadRnnoise: loadRnnoiseBinary,
  createContext: () => new AudioContext({ sampleRate: 48_000 }),
  addWorklets: addMicWorklets,
});

export const noiseSuppressionEnabled: Readable<boolean> & Writable<boolean> = micPipelines.noiseSuppressionEnabled;
// Switched on, but the pipeline could not start it: the call sends the raw microphone.
export const noiseSuppressionUnavailable: Readable<boolean> = micPipelines.noiseSuppressionUnavailable;
