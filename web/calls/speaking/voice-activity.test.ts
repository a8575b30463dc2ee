import { get, writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { collect } from '$core/testing/collect';
import { byteRms, createVoiceActivity } from './voice-activity';

// A page of animation frames the test runs by hand, and an analyser that reads whatever the
// test puts on the "microphone": synthetic time-domain bytes of a tone over noise, or silence.
function harness(noiseSuppression = true) {
  let pending: ((t: number) => void) | null = null;
  let signal: (bytes: Uint8Array) => void = (bytes) => bytes.fill(128);
  const disconnected: string[] = [];
  const context = {
    state: 'running',
    resume: async () => undefined,
    createMediaStreamSource: () => ({ connect: () => undefined, disconnect: () => disconnected.push('source') }),
    createAnalyser: () => ({
      fftSize: 0,
      smoothingTimeConstant: 0,
      getByteTimeDomainData: (bytes: Uint8Array) => signal(bytes),
    }),
  } as unknown as AudioContext;
  const activity = createVoiceActivity({
    requestFrame: (callback) => {
      pending = callback;
      return 1;
    },
    cancelFrame: () => {
      pending = null;
    },
    createContext: () => context,
    noiseSuppression: writable(noiseSuppression),
  });
  return {
    activity,
    disconnected,
    running: () => pending !== null,
    // Runs frames every `step` ms from `from` up to `to`.
    frames(from: number, to: number, step = 16): void {
      for (let t = from; t <= to; t += step) pending?.(t);
    },
    tone(amplitude: number, noise = 0): void {
      let n = 0;
      signal = (bytes) => {
        for (let i = 0; i < bytes.length; i += 1, n += 1) {
          const noiseAt = ((n * 7919) % 200) / 100 - 1; // a fixed spread over [-1, 1)
          const value = amplitude * Math.sin((2 * Math.PI * n) / 32) + noise * noiseAt;
          bytes[i] = Math.max(0, Math.min(255, Math.round(128 + 128 * value)));
        }
      };
    },
    silence(): void {
      signal = (bytes) => bytes.fill(128);
    },
  };
}

const mic = { getAudioTracks: () => [{}] } as unknown as MediaStream;

// A receiver whose statistics report the energy the test adds between polls.
function receiver() {
  const totals = { energy: 0, duration: 0 };
  return {
    totals,
    receiver: {
      getStats: async () =>
        new Map([
          ['in', { type: 'inbound-rtp', totalAudioEnergy: totals.energy, totalSamplesDuration: totals.duration }],
        ]),
    } as unknown as RTCRtpReceiver,
  };
}

describe('speaking detection', () => {
  it('marks the own voice on the second processed frame above the threshold and keeps it over short dips', () => {
    const h = harness();
    const seen = collect(h.activity.speakingUsers);
    h.activity.monitorLocalSpeaking(1, mic, true);
    h.tone(0.2, 0.01);
    h.frames(100, 100);
    expect(get(h.activity.speakingUsers).has(1)).toBe(false);
    h.frames(126, 126);
    expect(get(h.activity.speakingUsers).has(1)).toBe(true);

    // Silence for 300 ms, then the voice again: still speaking all along.
    h.silence();
    h.frames(151, 451, 25);
    h.tone(0.2);
    h.frames(476, 600, 25);
    expect(seen.map((s) => [...s])).toEqual([[], [1]]);

    // Silence for good: not speaking 320 ms after it began.
    h.silence();
    h.frames(625, 925, 25);
    expect(get(h.activity.speakingUsers).has(1)).toBe(true);
    h.frames(950, 975, 25);
    expect(get(h.activity.speakingUsers).has(1)).toBe(false);
  });

  it('takes a level exactly at the threshold, and faint room noise, as silence', () => {
    const h = harness();
    h.activity.monitorLocalSpeaking(1, mic, true);
    h.tone(0, 0.005); // room noise: an RMS near 0.003
    h.frames(100, 1000, 25);
    expect(get(h.activity.speakingUsers).size).toBe(0);
    expect(h.activity.voiceLevels()[0]).toMatchObject({ id: 1, kind: 'local', speaking: false });
    expect(h.activity.voiceLevels()[0].level).toBeLessThan(0.02);
    expect(byteRms(Uint8Array.from({ length: 512 }, (_, i) => (i % 2 ? 128 + 2.56 : 128 - 2.56)))).toBeCloseTo(0.02, 2);
  });

  it('reads a remote level from the energy between polls, zero on the first', async () => {
    const h = harness();
    const remote = receiver();
    h.activity.monitorRemoteSpeaking(2, remote.receiver);
    remote.totals.energy = 5;
    remote.totals.duration = 1;
    h.frames(100, 100);
    await Promise.resolve();
    await Promise.resolve();
    expect(h.activity.voiceLevels()[0]).toEqual({ id: 2, kind: 'remote', level: 0, speaking: false });

    // 0.1 s more at an RMS of 0.05: energy grows by 0.05² × 0.1.
    for (let t = 200; t <= 700; t += 100) {
      remote.totals.energy += 0.0025 * 0.1;
      remote.totals.duration += 0.1;
      h.frames(t, t);
      await Promise.resolve();
      await Promise.resolve();
    }
    expect(h.activity.voiceLevels()[0].level).toBeCloseTo(0.05, 4);
    expect(get(h.activity.speakingUsers).has(2)).toBe(true);
  });

  it('stops the frame loop with the last monitor and starts afresh with the next', () => {
    const h = harness();
    h.activity.monitorLocalSpeaking(1, mic, true);
    h.tone(0.2);
    h.frames(100, 200, 25);
    expect(get(h.activity.speakingUsers).has(1)).toBe(true);
    h.activity.stopSpeakingMonitor(1);
    expect(h.running()).toBe(false);
    expect(get(h.activity.speakingUsers).size).toBe(0);
    expect(h.disconnected).toEqual(['source']);

    h.activity.monitorLocalSpeaking(3, mic, true);
    expect(h.running()).toBe(true);
    // Timestamps before the last processing: the timing started over.
    h.frames(30, 30);
    h.frames(56, 56);
    expect(get(h.activity.speakingUsers).has(3)).toBe(true);
    h.activity.stopAllSpeakingMonitors();
    expect(h.running()).toBe(false);
  });

  it('ignores ids that are no user and streams without audio', () => {
    const h = harness();
    h.activity.monitorLocalSpeaking(0, mic, true);
    h.activity.monitorLocalSpeaking(Number.NaN, mic, true);
    h.activity.monitorLocalSpeaking(4, { getAudioTracks: () => [] } as unknown as MediaStream, true);
    h.activity.monitorRemoteSpeaking(-1, receiver().receiver);
    expect(h.activity.voiceLevels()).toEqual([]);
    expect(h.running()).toBe(false);
  });
});
