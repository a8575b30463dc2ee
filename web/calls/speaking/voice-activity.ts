// Speaking detection for the own microphone and every remote participant, as the set of user
// ids speaking now. The own level is read from an analyser on the published stream; a remote
// one from the receiver's statistics (the audio energy since the last poll), so that no remote
// audio has to be decoded twice. Processing runs on animation frames, at most every 25 ms, and
// pauses while the page is hidden.
import { get, readonly, writable, type Readable } from 'svelte/store';
import { noiseSuppressionEnabled } from '../mic/mic-pipeline';

export const REMOTE_THRESHOLD = 0.01;
export const LOCAL_RAW_THRESHOLD = 0.015;
export const ANALYSER_THRESHOLD = 0.02;
export const LOCAL_START_MS = 12;
export const OTHER_START_MS = 90;
export const STOP_MS = 320;
export const PROCESS_EVERY_MS = 25;
export const POLL_EVERY_MS = 100;
const FFT_SIZE = 512;
const SMOOTHING = 0.3;

interface SpeakingMonitor {
  local: boolean;
  level: number;
  computeLevel: (() => number) | null;
  receiver: RTCRtpReceiver | null;
  prevEnergy: number;
  prevDur: number;
  cleanup: () => void;
  speaking: boolean;
  aboveSince: number;
  belowSince: number;
}

export interface VoiceLevel {
  id: number;
  kind: 'remote' | 'local' | 'other';
  level: number;
  speaking: boolean;
}

export interface VoiceActivityDeps {
  requestFrame: (callback: (timestamp: number) => void) => number;
  cancelFrame: (handle: number) => void;
  createContext: () => AudioContext;
  // Whether the own microphone runs through noise suppression, which lowers its level.
  noiseSuppression: Readable<boolean>;
}

const validId = (id: number): boolean => Number.isFinite(id) && id > 0;

// The RMS of time-domain bytes around 128.
export function byteRms(bytes: Uint8Array): number {
  let sum = 0;
  for (let i = 0; i < bytes.length; i += 1) {
    const sample = (bytes[i] - 128) / 128;
    sum += sample * sample;
  }
  return bytes.length > 0 ? Math.sqrt(sum / bytes.length) : 0;
}

export function createVoiceActivity(deps: VoiceActivityDeps) {
  const speaking = writable<ReadonlySet<number>>(new Set());
  const monitors = new Map<number, SpeakingMonitor>();
  let context: AudioContext | null = null;
  let frame: number | null = null;
  let lastProcess = 0;
  let lastPoll = 0;
  let polling = false;

  const setSpeaking = (id: number, on: boolean): void => {
    const current = get(speaking);
    if (current.has(id) === on) return;
    const next = new Set(current);
    if (on) next.add(id);
    else next.delete(id);
    speaking.set(next);
  };

  function speakingContext(): AudioContext {
    context ??= deps.createContext();
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    return context;
  }

  function startLoop(): void {
    if (frame !== null) return;
    frame = deps.requestFrame(processSpeaking);
  }

  function stopLoop(): void {
    if (frame !== null) deps.cancelFrame(frame);
    frame = null;
    lastProcess = 0;
    lastPoll = 0;
  }

  function add(id: number, monitor: SpeakingMonitor): void {
    stopSpeakingMonitor(id);
    monitors.set(id, monitor);
    startLoop();
  }

  function monitorLocalSpeaking(id: number, stream: MediaStream, local = false): void {
    if (!validId(id) || stream.getAudioTracks().length === 0) return;
    try {
      const ctx = speakingContext();
      const source = ctx.createMediaStreamSource(stream);
      const analyser = ctx.createAnalyser();
      analyser.fftSize = FFT_SIZE;
      analyser.smoothingTimeConstant = SMOOTHING;
      source.connect(analyser);
      const bytes = new Uint8Array(FFT_SIZE);
      add(id, {
        local,
        level: 0,
        computeLevel: () => {
          analyser.getByteTimeDomainData(bytes);
          return byteRms(bytes);
        },
        receiver: null,
        prevEnergy: 0,
        prevDur: -1,
        cleanup: () => source.disconnect(),
        speaking: false,
        aboveSince: 0,
        belowSince: 0,
      });
    } catch (error) {
      console.warn('[voice-activity] local monitor failed', error);
    }
  }

  function monitorRemoteSpeaking(id: number, receiver: RTCRtpReceiver | null | undefined): void {
    if (!validId(id) || !receiver) return;
    add(id, {
      local: false,
      level: 0,
      computeLevel: null,
      receiver,
      prevEnergy: 0,
      prevDur: -1,
      cleanup: () => undefined,
      speaking: false,
      aboveSince: 0,
      belowSince: 0,
    });
  }

  function stopSpeakingMonitor(id: number): void {
    const monitor = monitors.get(id);
    if (monitor) {
      monitor.cleanup();
      monitors.delete(id);
    }
    setSpeaking(id, false);
    if (monitors.size === 0) stopLoop();
  }

  function stopAllSpeakingMonitors(): void {
    for (const monitor of monitors.values()) monitor.cleanup();
    monitors.clear();
    stopLoop();
    speaking.set(new Set());
  }

  async function pollOne(monitor: SpeakingMonitor): Promise<void> {
    let reports: RTCStatsReport;
    try {
      reports = await monitor.receiver!.getStats();
    } catch {
      return; // the level stays as it was
    }
    let energy: number | null = null;
    let duration: number | null = null;
    let highest = 0;
    reports.forEach((report: Record<string, unknown>) => {
      if (typeof report.totalAudioEnergy === 'number' && typeof report.totalSamplesDuration === 'number') {
        energy = report.totalAudioEnergy;
        duration = report.totalSamplesDuration;
      }
      if (typeof report.audioLevel === 'number') highest = Math.max(highest, report.audioLevel);
    });
    if (energy === null || duration === null) {
      monitor.level = highest;
      return;
    }
    const e: number = energy;
    const d: number = duration;
    monitor.level =
      monitor.prevDur >= 0 && d > monitor.prevDur
        ? Math.sqrt(Math.max(0, e - monitor.prevEnergy) / (d - monitor.prevDur))
        : 0;
    monitor.prevEnergy = e;
    monitor.prevDur = d;
  }

  function pollRemoteLevels(t: number): void {
    if (polling || t - lastPoll < POLL_EVERY_MS) return;
    const remote = [...monitors.values()].filter((m) => m.receiver);
    if (remote.length === 0) return;
    lastPoll = t;
    polling = true;
    void Promise.all(remote.map(pollOne)).finally(() => {
      polling = false;
    });
  }

  function processSpeaking(t: number): void {
    frame = deps.requestFrame(processSpeaking);
    if (t - lastProcess < PROCESS_EVERY_MS) return;
    lastProcess = t;
    pollRemoteLevels(t);
    const rawMic = !get(deps.noiseSuppression);
    for (const [id, monitor] of monitors) {
      if (monitor.computeLevel) monitor.level = monitor.computeLevel();
      const threshold = monitor.receiver
        ? REMOTE_THRESHOLD
        : monitor.local && rawMic
          ? LOCAL_RAW_THRESHOLD
          : ANALYSER_THRESHOLD;
      if (monitor.level > threshold) {
        monitor.belowSince = 0;
        if (monitor.speaking) continue;
        if (monitor.aboveSince === 0) monitor.aboveSince = t;
        else if (t - monitor.aboveSince >= (monitor.local ? LOCAL_START_MS : OTHER_START_MS)) {
          monitor.speaking = true;
          setSpeaking(id, true);
        }
      } else {
        monitor.aboveSince = 0;
        if (!monitor.speaking) continue;
        if (monitor.belowSince === 0) monitor.belowSince = t;
        else if (t - monitor.belowSince >= STOP_MS) {
          monitor.speaking = false;
          setSpeaking(id, false);
        }
      }
    }
  }

  function voiceLevels(): VoiceLevel[] {
    return [...monitors].map(([id, m]) => ({
      id,
      kind: m.receiver ? 'remote' : m.local ? 'local' : 'other',
      level: Math.round(m.level * 10_000) / 10_000,
      speaking: m.speaking,
    }));
  }

  return {
    speakingUsers: readonly(speaking),
    monitorLocalSpeaking,
    monitorRemoteSpeaking,
    stopSpeakingMonitor,
    stopAllSpeakingMonitors,
    voiceLevels,
  };
}

export type VoiceActivity = ReturnType<typeof createVoiceActivity>;

export const voiceActivity: VoiceActivity = createVoiceActivity({
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  createContext: () => new AudioContext(),
  noiseSuppression: noiseSuppressionEnabled,
});
export const speakingUsers = voiceActivity.speakingUsers;
// Diagnostics: every monitor's level, from the console.
(globalThis as { __voiceLevels?: () => VoiceLevel[] }).__voiceLevels = voiceActivity.voiceLevels;
