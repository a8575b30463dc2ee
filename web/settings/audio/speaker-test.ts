// The speaker test: three short rising tones, on the chosen output device where media elements
// can choose one, else on the default output; everything is torn down 750 ms after the start.
export const SPEAKER_TONES: readonly { frequency: number; at: number }[] = [
  { frequency: 523.25, at: 0 },
  { frequency: 659.25, at: 0.18 },
  { frequency: 783.99, at: 0.36 },
];
export const TONE_SECONDS = 0.22;
const RAMP_SECONDS = 0.02;
const PEAK_GAIN = 0.25;
const STOP_AFTER_SECONDS = 0.05;
export const SPEAKER_TEST_MS = 750;

export interface SpeakerTestDeps {
  createContext: () => AudioContext;
  createAudio: () => HTMLAudioElement;
  wait: (ms: number) => Promise<void>;
}

export function scheduleTones(context: AudioContext, destination: AudioNode): void {
  const start = context.currentTime;
  for (const tone of SPEAKER_TONES) {
    const begin = start + tone.at;
    const end = begin + TONE_SECONDS;
    const oscillator = context.createOscillator();
    oscillator.type = 'sine';
    oscillator.frequency.value = tone.frequency;
    const gain = context.createGain();
    gain.gain.setValueAtTime(0, begin);
    gain.gain.linearRampToValueAtTime(PEAK_GAIN, begin + RAMP_SECONDS);
    gain.gain.linearRampToValueAtTime(0, end);
    oscillator.connect(gain);
    gain.connect(destination);
    oscillator.start(begin);
    oscillator.stop(end + STOP_AFTER_SECONDS);
  }
}

// `outputId` is used only when `outputSupported`; "default" plays on the context's own output.
export async function playSpeakerTest(
  outputId: string,
  outputSupported: boolean,
  deps: SpeakerTestDeps,
): Promise<void> {
  const context = deps.createContext();
  let element: HTMLAudioElement | null = null;
  try {
    let destination: AudioNode = context.destination;
    if (outputSupported && outputId !== 'default') {
      const routed = context.createMediaStreamDestination();
      destination = routed;
      element = deps.createAudio();
      element.srcObject = routed.stream;
      try {
        await element.setSinkId(outputId);
      } catch {
        // The default output plays it instead.
      }
      void element.play().catch(() => undefined);
    }
    scheduleTones(context, destination);
    await deps.wait(SPEAKER_TEST_MS);
  } finally {
    if (element) {
      element.pause();
      element.srcObject = null;
    }
    await context.close().catch(() => undefined);
  }
}
