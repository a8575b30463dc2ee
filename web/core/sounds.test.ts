import { readFileSync } from 'node:fs';
import path from 'node:path';
import { writable } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { flush } from './testing/ack-socket';
import { createSounds, soundVolumes, type SoundName } from './sounds';

// An audio context that records what plays: "<sound> at <gain>", "<sound> looped at <gain>",
// "stop <sound>".
class FakeAudioContext {
  static made = 0;
  state: AudioContextState = 'running';
  readonly destination = {};
  constructor(readonly played: string[]) {
    FakeAudioContext.made += 1;
  }
  async resume() {
    this.state = 'running';
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    return { name: new TextDecoder().decode(bytes) } as unknown as AudioBuffer;
  }
  createGain() {
    return { gain: { value: 1 }, connect: (to: unknown) => to };
  }
  createBufferSource() {
    const played = this.played;
    const source = {
      buffer: null as { name: string } | null,
      loop: false,
      gain: 0,
      connect(gain: { gain: { value: number } }) {
        return {
          connect: () => {
            source.gain = gain.gain.value;
          },
        };
      },
      start() {
        played.push(`${source.buffer!.name}${source.loop ? ' looped' : ''} at ${source.gain}`);
      },
      stop() {
        played.push(`stop ${source.buffer!.name}`);
      },
    };
    return source;
  }
}

function setup({ muted = false } = {}) {
  FakeAudioContext.made = 0;
  const played: string[] = [];
  const fetched: string[] = [];
  let failing = new Set<string>();
  let context: FakeAudioContext | null = null;
  const notificationsMuted = writable(muted);
  const streamerMute = writable(false);
  const sounds = createSounds({
    createContext: () => (context = new FakeAudioContext(played)) as unknown as AudioContext,
    fetchSound: async (url) => {
      fetched.push(url);
      if (failing.has(url)) throw new Error('404');
      return new TextEncoder().encode(url.slice('/sounds/'.length, -'.wav'.length)).buffer as ArrayBuffer;
    },
    notificationsMuted,
    muteSounds: streamerMute,
  });
  return {
    sounds,
    played,
    fetched,
    notificationsMuted,
    streamerMute,
    context: () => context!,
    fail: (...urls: string[]) => (failing = new Set(urls)),
  };
}

describe('the sounds', () => {
  it('fetch each sound once, share a load under way, and try a failed one again', async () => {
    const t = setup();
    t.fail('/sounds/message.wav');
    await Promise.all([t.sounds.playSound('message'), t.sounds.playSound('message')]);
    expect(t.fetched).toEqual(['/sounds/message.wav']);
    expect(t.played).toEqual([]);
    t.fail();
    await t.sounds.playSound('message');
    await t.sounds.playSound('message');
    expect(t.fetched).toEqual(['/sounds/message.wav', '/sounds/message.wav']);
    expect(t.played).toEqual(['message at 0.5', 'message at 0.5']);
  });

  it('play each sound at its own gain through one context, made anew when closed and resumed when suspended', async () => {
    const t = setup();
    t.sounds.playCallStart();
    t.sounds.playCallEnd();
    t.sounds.playScreenShareStart();
    t.sounds.playScreenShareStop();
    await flush();
    await flush();
    expect(t.played.sort()).toEqual(['call-end at 0.5', 'call-start at 0.55', 'screen-off at 0.5', 'screen-on at 0.5']);
    expect(FakeAudioContext.made).toBe(1);
    t.context().state = 'suspended';
    await t.sounds.playSound('message');
    expect(t.context().state).toBe('running');
    t.context().state = 'closed';
    await t.sounds.playSound('message');
    expect(FakeAudioContext.made).toBe(2);
  });

  it('stay silent while notifications are muted or streamer mode mutes them', async () => {
    const muted = setup({ muted: true });
    await muted.sounds.playSound('message');
    expect(muted.fetched).toEqual([]);
    muted.notificationsMuted.set(false);
    await muted.sounds.playSound('message');
    expect(muted.played).toEqual(['message at 0.5']);

    const streaming = setup();
    streaming.streamerMute.set(true);
    await streaming.sounds.playSound('message');
    expect(streaming.sounds.startRingtone()).toBeTypeOf('function');
    await flush();
    expect(streaming.played).toEqual([]);
  });

  it('loop the ring until stopped; muting or streamer mode stops it at once, a stop before it loads keeps it silent', async () => {
    const t = setup();
    const stop = t.sounds.startRingtone();
    await flush();
    expect(t.played).toEqual(['ring looped at 0.65']);
    stop();
    expect(t.played.at(-1)).toBe('stop ring');

    t.sounds.startRingtone();
    await flush();
    t.notificationsMuted.set(true);
    expect(t.played.at(-1)).toBe('stop ring');
    t.notificationsMuted.set(false);

    t.sounds.startRingtone();
    await flush();
    t.streamerMute.set(true);
    expect(t.played.at(-1)).toBe('stop ring');
    t.streamerMute.set(false);

    const early = setup();
    early.sounds.startRingtone()();
    await flush();
    expect(early.played).toEqual([]);
  });
});

describe('the sound files', () => {
  const folder = path.resolve(import.meta.dirname, '../assets/public/sounds');
  const lengths: Record<SoundName, number> = {
    message: 0.55,
    ring: 2.0,
    'call-start': 0.32,
    'call-end': 0.42,
    'screen-on': 0.34,
    'screen-off': 0.42,
  };

  it.each(Object.keys(soundVolumes) as SoundName[])('%s is 16-bit PCM mono at 44,100 Hz of its length', (name) => {
    const file = readFileSync(path.join(folder, `${name}.wav`));
    expect(file.toString('ascii', 0, 4)).toBe('RIFF');
    expect(file.toString('ascii', 8, 12)).toBe('WAVE');
    expect(file.readUInt16LE(20)).toBe(1); // PCM
    expect(file.readUInt16LE(22)).toBe(1); // mono
    expect(file.readUInt32LE(24)).toBe(44_100);
    expect(file.readUInt16LE(34)).toBe(16);
    expect(file.toString('ascii', 36, 40)).toBe('data');
    const seconds = file.readUInt32LE(40) / 2 / 44_100;
    expect(seconds).toBeCloseTo(lengths[name], 2);
    // Audible, and never at full scale.
    let peak = 0;
    for (let at = 44; at < file.length; at += 2) peak = Math.max(peak, Math.abs(file.readInt16LE(at)));
    expect(peak).toBeGreaterThan(8_000);
    expect(peak).toBeLessThan(32_000);
  });
});
