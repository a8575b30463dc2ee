// The microphone check's level: the loudness of the last 1,024 samples on a scale where -60 dB
// and below is empty and 0 dB full, shown rising at once and falling smoothly.
export const METER_FFT_SIZE = 1024;

export function levelOf(samples: Float32Array): number {
  let sum = 0;
  for (const sample of samples) sum += sample * sample;
  const rms = samples.length > 0 ? Math.sqrt(sum / samples.length) : 0;
  const decibels = 20 * Math.log10(Math.max(rms, 0.00001));
  return Math.min(100, Math.max(0, ((decibels + 60) / 60) * 100));
}

export const smoothLevel = (shown: number, next: number): number => (next > shown ? next : 0.78 * shown + 0.22 * next);

export interface MeterDeps {
  createContext: () => AudioContext;
  requestFrame: (step: () => void) => number;
  cancelFrame: (id: number) => void;
}

// Feeds the capture into an analyser of its own context, connected to nothing else, and reports
// the shown level on every frame; the returned stop ends it all and reports 0.
export function startLevelMeter(stream: MediaStream, onLevel: (level: number) => void, deps: MeterDeps): () => void {
  const context = deps.createContext();
  const source = context.createMediaStreamSource(stream);
  const analyser = context.createAnalyser();
  analyser.fftSize = METER_FFT_SIZE;
  source.connect(analyser);
  const samples = new Float32Array(METER_FFT_SIZE);
  let shown = 0;
  let frame = 0;
  const step = (): void => {
    analyser.getFloatTimeDomainData(samples);
    shown = smoothLevel(shown, levelOf(samples));
    onLevel(shown);
    frame = deps.requestFrame(step);
  };
  frame = deps.requestFrame(step);
  return () => {
    deps.cancelFrame(frame);
    try {
      source.disconnect();
      analyser.disconnect();
    } catch {
      // Already gone.
    }
    void context.close().catch(() => undefined);
    onLevel(0);
  };
}
