// The client's six sounds, silent under "mute all notifications" and streamer mode's "mute
// sounds". Every sound goes through one audio context; each is fetched and decoded once, and a
// failed load is tried again at the next play.
import { derived, type Readable } from 'svelte/store';
import { smMuteSounds } from './shell/streamer-prefs';
import { notificationsMuted } from './notification-prefs';

export type SoundName = 'message' | 'ring' | 'call-start' | 'call-end' | 'screen-on' | 'screen-off';

export const soundVolumes: Readonly<Record<SoundName, number>> = {
  message: 0.5,
  ring: 0.65,
  'call-start': 0.55,
  'call-end': 0.5,
  'screen-on': 0.5,
  'screen-off': 0.5,
};

const SOUND_NAMES = Object.keys(soundVolumes) as SoundName[];

export const soundUrl = (name: SoundName): string => `/sounds/${name}.wav`;

export interface SoundDeps {
  createContext: () => AudioContext;
  fetchSound: (url: string) => Promise<ArrayBuffer>;
  notificationsMuted: Readable<boolean>;
  // Streamer mode's "mute sounds".
  muteSounds: Readable<boolean>;
}

export function createSounds(deps: SoundDeps) {
  let suppressed = false;
  let context: AudioContext | null = null;
  const decoded = new Map<SoundName, AudioBuffer>();
  const loading = new Map<SoundName, Promise<AudioBuffer | null>>();
  // The stop of every ringtone that has not been stopped yet.
  const ringing = new Set<() => void>();

  const soundsSuppressed = (): boolean => suppressed;

  function stopRinging(): void {
    for (const stop of [...ringing]) stop();
  }

  derived([deps.notificationsMuted, deps.muteSounds], ([muted, streamerMuted]) => muted || streamerMuted).subscribe(
    (on) => {
      suppressed = on;
      if (on) stopRinging();
    },
  );

  function getAudioContext(): AudioContext {
    if (!context || context.state === 'closed') context = deps.createContext();
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    return context;
  }

  function loadSound(name: SoundName): Promise<AudioBuffer | null> {
    const ready = decoded.get(name);
    if (ready) return Promise.resolve(ready);
    const pending = loading.get(name);
    if (pending) return pending;
    const load = deps
      .fetchSound(soundUrl(name))
      .then((bytes) => getAudioContext().decodeAudioData(bytes))
      .then(
        (buffer) => {
          decoded.set(name, buffer);
          return buffer;
        },
        () => null,
      )
      .finally(() => loading.delete(name));
    loading.set(name, load);
    return load;
  }

  function startSource(name: SoundName, buffer: AudioBuffer, loop: boolean): AudioBufferSourceNode {
    const audio = getAudioContext();
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.loop = loop;
    const gain = audio.createGain();
    gain.gain.value = soundVolumes[name];
    source.connect(gain).connect(audio.destination);
    source.start();
    return source;
  }

  // Sounds may overlap; a failure is no sound.
  async function playSound(name: SoundName): Promise<void> {
    if (soundsSuppressed()) return;
    const buffer = await loadSound(name);
    if (!buffer || soundsSuppressed()) return;
    try {
      startSource(name, buffer, false);
    } catch {
      // No sound, then.
    }
  }

  // The ring sound, looped until the returned stop; a stop before it loaded keeps it silent.
  function startRingtone(): () => void {
    if (soundsSuppressed()) return () => undefined;
    let stopped = false;
    let source: AudioBufferSourceNode | null = null;
    const stop = (): void => {
      stopped = true;
      ringing.delete(stop);
      try {
        source?.stop();
      } catch {
        // Never started.
      }
      source = null;
    };
    ringing.add(stop);
    void loadSound('ring').then((buffer) => {
      if (!buffer || stopped || soundsSuppressed()) return stop();
      try {
        source = startSource('ring', buffer, true);
      } catch {
        stop();
      }
    });
    return stop;
  }

  return {
    soundsSuppressed,
    preloadSounds: (): void => SOUND_NAMES.forEach((name) => void loadSound(name)),
    playSound,
    startRingtone,
    playCallStart: (): void => void playSound('call-start'),
    playCallEnd: (): void => void playSound('call-end'),
    playScreenShareStart: (): void => void playSound('screen-on'),
    playScreenShareStop: (): void => void playSound('screen-off'),
  };
}

export type Sounds = ReturnType<typeof createSounds>;

// The page's sounds.
export const sounds: Sounds = createSounds({
  createContext: () => new AudioContext(),
  fetchSound: async (url) => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    return response.arrayBuffer();
  },
  notificationsMuted,
  muteSounds: smMuteSounds,
});
