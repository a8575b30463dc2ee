// The settings window's microphone check and test recording. Both use one test capture, made on
// first need from the chosen input with the chosen processing (and the webview's own noise
// suppression off), outside the call pipeline; it is let go once neither runs, and when the
// window closes.
import { get, readonly, writable } from 'svelte/store';
import { AUTO_GAIN_KEY, DEFAULT_DEVICE, ECHO_CANCELLATION_KEY, INPUT_DEVICE_KEY, type AudioPrefs } from './audio-prefs';
import { startLevelMeter, type MeterDeps } from './level-meter';

export const RECORD_MAX_SECONDS = 8;
const RECORDER_FORMATS = ['audio/webm;codecs=opus', 'audio/webm'];

// The test recorder: waiting for the microphone (the button cannot act then), or recording.
export type RecorderState = 'idle' | 'starting' | 'recording';

export interface TestSample {
  url: string;
  type: string;
}

export interface AudioTestDeps extends MeterDeps {
  prefs: AudioPrefs;
  getUserMedia: (constraints: MediaStreamConstraints) => Promise<MediaStream>;
  createRecorder: (stream: MediaStream, options?: MediaRecorderOptions) => MediaRecorder;
  isTypeSupported: (type: string) => boolean;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
}

export function testCaptureConstraints(prefs: AudioPrefs): MediaStreamConstraints {
  const device = prefs.device(INPUT_DEVICE_KEY);
  return {
    audio: {
      ...(device === DEFAULT_DEVICE ? {} : { deviceId: { exact: device } }),
      echoCancellation: prefs.flag(ECHO_CANCELLATION_KEY),
      autoGainControl: prefs.flag(AUTO_GAIN_KEY),
      noiseSuppression: false,
    },
    video: false,
  };
}

export const recorderFormat = (isTypeSupported: (type: string) => boolean): string | undefined =>
  RECORDER_FORMATS.find((type) => isTypeSupported(type));

export function createAudioTest(deps: AudioTestDeps) {
  const level = writable(0);
  const checking = writable(false);
  const recorderState = writable<RecorderState>('idle');
  const seconds = writable(0);
  const sample = writable<TestSample | null>(null);

  let capture: Promise<MediaStream> | null = null;
  let stopMeter: (() => void) | null = null;
  let recorder: MediaRecorder | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  let closed = false;

  function acquireTestMicrophone(): Promise<MediaStream> {
    if (!capture) {
      capture = deps.getUserMedia(testCaptureConstraints(deps.prefs));
      // A refused capture is asked for again next time.
      capture.catch(() => (capture = null));
    }
    return capture;
  }

  function releaseTestMicrophone(): void {
    const held = capture;
    capture = null;
    void held?.then((stream) => stream.getTracks().forEach((track) => track.stop())).catch(() => undefined);
  }

  const releaseWhenIdle = (): void => {
    if (!get(checking) && get(recorderState) === 'idle') releaseTestMicrophone();
  };

  function stopMicCheck(): void {
    stopMeter?.();
    stopMeter = null;
    checking.set(false);
    releaseWhenIdle();
  }

  // Rejects with the capture's failure; the caller says why.
  async function toggleMicCheck(): Promise<void> {
    if (get(checking)) return stopMicCheck();
    checking.set(true);
    try {
      const stream = await acquireTestMicrophone();
      if (closed || !get(checking)) return;
      stopMeter = startLevelMeter(stream, (value) => level.set(value), deps);
    } catch (error) {
      checking.set(false);
      throw error;
    }
  }

  function freeSample(): void {
    const current = get(sample);
    if (current) deps.revokeObjectURL(current.url);
    sample.set(null);
  }

  function deleteSample(): void {
    freeSample();
    seconds.set(0);
  }

  function onRecorderStopped(active: MediaRecorder, chunks: Blob[]): void {
    clearInterval(timer);
    timer = undefined;
    recorderState.set('idle');
    if (recorder === active) recorder = null;
    freeSample();
    if (!closed) {
      const type = active.mimeType || 'audio/webm';
      sample.set({ url: deps.createObjectURL(new Blob(chunks, { type })), type });
    }
    releaseWhenIdle();
  }

  // One recorder at a time: pressed while the microphone is still being granted, it does nothing.
  async function toggleTestRecording(): Promise<void> {
    if (recorder) {
      recorder.stop();
      return;
    }
    if (get(recorderState) !== 'idle') return;
    recorderState.set('starting');
    let stream: MediaStream;
    try {
      stream = await acquireTestMicrophone();
    } catch (error) {
      recorderState.set('idle');
      throw error;
    }
    if (closed) return;
    const format = recorderFormat(deps.isTypeSupported);
    const active = deps.createRecorder(stream, format ? { mimeType: format } : undefined);
    const chunks: Blob[] = [];
    active.ondataavailable = (event) => {
      if (event.data && event.data.size > 0) chunks.push(event.data);
    };
    active.onstop = () => onRecorderStopped(active, chunks);
    recorder = active;
    seconds.set(0);
    active.start();
    recorderState.set('recording');
    timer = setInterval(() => {
      seconds.update((n) => n + 1);
      if (get(seconds) >= RECORD_MAX_SECONDS && active.state !== 'inactive') active.stop();
    }, 1_000);
  }

  // The window closed: nothing of the test outlives it.
  function close(): void {
    closed = true;
    stopMeter?.();
    stopMeter = null;
    checking.set(false);
    clearInterval(timer);
    if (recorder && recorder.state !== 'inactive') recorder.stop();
    recorder = null;
    recorderState.set('idle');
    freeSample();
    releaseTestMicrophone();
  }

  return {
    level: readonly(level),
    checking: readonly(checking),
    recorder: readonly(recorderState),
    seconds: readonly(seconds),
    sample: readonly(sample),
    toggleMicCheck,
    toggleTestRecording,
    deleteSample,
    close,
  };
}

export type AudioTest = ReturnType<typeof createAudioTest>;
