// Inside the desktop host the client shares what the user runs (the known program the host
// detects) and hears (the music service's track) with the chat service: it asks every 5 seconds
// and whenever the window's focus or the page's visibility changes, and sends only changes. The
// service forgets a connection's activity when the connection goes, so every new connection of
// the chat socket is told again. A plain browser shares nothing.
import type { Socket } from 'socket.io-client';
import { invokeHost, isDesktopShell } from '$core/host-bridge';
import { chatLink } from '$core/api/chat-link';
import { getSocket } from '$core/api/sockets';
import { isRecord, textOrNull } from '$core/api/payload';
import { activityKind, activityListChanged, type SharedActivity } from './activity-change';
import { getNowPlaying, isSpotifyConnected } from '../users';

export const activityPollIntervalMs = 5_000;
export const SHARE_ACTIVITY_KEY = 'kavro.shareActivity';
const MAX_MUSIC_DETAILS = 120;

export type MusicState = { state: 'disconnected' } | { state: 'idle' } | { state: 'playing'; activity: SharedActivity };

// What the music service says is playing, as it reads it.
export interface NowPlaying {
  track?: string | null;
  artist?: string | null;
  album?: string | null;
  albumArtUrl?: string | null;
  isPlaying?: boolean;
  progressMs?: number;
  durationMs?: number;
  positionAt?: number;
}

export interface MusicSource {
  linked: () => boolean;
  nowPlaying: () => Promise<NowPlaying | null>;
}

// The chat socket's connection, as far as sharing goes.
export interface ChatConnection {
  connected: () => boolean;
  // Calls `listener` on every connection from now on; returns the function that stops it.
  onConnect: (listener: () => void) => () => void;
}

export interface ActivityPollingDeps {
  inHost: () => boolean;
  runningActivity: () => Promise<unknown>;
  // Without it nothing is heard, and the host's own row of a music player stays.
  music: MusicSource | null;
  // Sends on the chat socket; called only while it is connected, since the socket would hold an
  // update for a later connection, maybe of another account.
  emit: (payload: (SharedActivity & { activities: SharedActivity[] }) | null) => void;
  connection: ChatConnection;
  storage: () => Storage;
  win: () => Window | null;
}

export function chatConnection(socket: () => Pick<Socket, 'connected' | 'on' | 'off'>): ChatConnection {
  return {
    connected: () => socket().connected,
    onConnect(listener) {
      const current = socket();
      current.on('connect', listener);
      return () => void current.off('connect', listener);
    },
  };
}

// "Band — Album", the album alone, or null; at most 120 characters.
export function musicDetails(artist: string | null | undefined, album: string | null | undefined): string | null {
  const text = artist ? (album ? `${artist} — ${album}` : artist) : (album ?? '');
  return text ? text.slice(0, MAX_MUSIC_DETAILS) : null;
}

export function musicActivity(playing: NowPlaying & { track: string }): SharedActivity {
  return {
    activity_type: 'listening',
    name: 'Spotify',
    details: musicDetails(playing.artist, playing.album),
    track: playing.track,
    artist: playing.artist || null,
    album: playing.album || null,
    album_art_url: playing.albumArtUrl ?? null,
    progress_ms: playing.progressMs,
    duration_ms: playing.durationMs,
    position_at: playing.positionAt,
    source: 'spotify',
  };
}

// The host's answer as a program activity, or null when it names none.
function programActivity(answer: unknown): SharedActivity | null {
  if (!isRecord(answer)) return null;
  const { activity_type, name, details } = answer;
  if (typeof activity_type !== 'string' || typeof name !== 'string' || !name) return null;
  return { activity_type, name, details: textOrNull(details) || null };
}

export function createActivityPolling(deps: ActivityPollingDeps) {
  let timer: ReturnType<typeof setInterval> | null = null;
  let listening: Window | null = null;
  let stopListeningToConnects: (() => void) | null = null;
  let lastBroadcast: SharedActivity[] = [];
  // Counts stops and switches: a poll that ends after one shares nothing.
  let round = 0;

  function isActivitySharingOn(): boolean {
    try {
      const stored = deps.storage().getItem(SHARE_ACTIVITY_KEY);
      return stored === null || stored === '1';
    } catch {
      return true;
    }
  }

  async function pollMusicActivity(): Promise<MusicState> {
    if (!deps.music?.linked()) return { state: 'disconnected' };
    try {
      const playing = await deps.music.nowPlaying();
      if (!playing?.track || !playing.isPlaying) return { state: 'idle' };
      return { state: 'playing', activity: musicActivity({ ...playing, track: playing.track }) };
    } catch (error) {
      console.warn('[activity] spotify poll failed:', error);
      return { state: 'disconnected' };
    }
  }

  // Without a connection nothing counts as shared: the next poll, or the next connection, tells.
  function broadcastActivities(list: SharedActivity[]): void {
    if (!activityListChanged(lastBroadcast, list) || !deps.connection.connected()) return;
    deps.emit(list.length === 0 ? null : { ...list[0], activities: list });
    lastBroadcast = list;
    console.info('[activity] → broadcast', list.map((a) => a.name).join(' + ') || '(none)');
  }

  // Only a page that shared something has anything to take back; without a connection the
  // service has forgotten it already.
  function clearBroadcastActivity(): void {
    round += 1;
    if (lastBroadcast.length === 0) return;
    lastBroadcast = [];
    if (deps.connection.connected()) deps.emit(null);
    console.info('[activity] ← cleared');
  }

  async function pollActivity(): Promise<void> {
    if (!deps.inHost()) return;
    if (!isActivitySharingOn()) {
      clearBroadcastActivity();
      return;
    }
    const started = round;
    const music = await pollMusicActivity();
    let program: SharedActivity | null;
    try {
      program = programActivity(await deps.runningActivity());
    } catch (error) {
      console.warn('[activity] get_running_activity failed:', error);
      program = lastBroadcast.find((a) => activityKind(a) === 'game') ?? null;
    }
    // The music service's own track takes the place of the host's row of its player.
    if (program?.name === 'Spotify' && music.state !== 'disconnected') program = null;
    const list: SharedActivity[] = [];
    if (program) list.push(program);
    if (music.state === 'playing') list.push(music.activity);
    if (round === started) broadcastActivities(list);
  }

  const poll = (): void => void pollActivity();

  // A new connection shares nothing yet.
  function shareAgain(): void {
    lastBroadcast = [];
    poll();
  }

  return {
    pollActivity,
    isActivitySharingOn,
    setActivitySharing(on: boolean): void {
      try {
        deps.storage().setItem(SHARE_ACTIVITY_KEY, on ? '1' : '0');
      } catch {
        // The choice holds for this page at least.
      }
      if (on) {
        shareAgain();
      } else {
        clearBroadcastActivity();
      }
    },
    startActivityPolling(): void {
      if (!deps.inHost() || timer !== null) return;
      poll();
      timer = setInterval(poll, activityPollIntervalMs);
      stopListeningToConnects = deps.connection.onConnect(shareAgain);
      const win = deps.win();
      if (win && !listening) {
        win.addEventListener('focus', poll);
        win.document.addEventListener('visibilitychange', poll);
        listening = win;
      }
    },
    stopActivityPolling(): void {
      if (timer !== null) clearInterval(timer);
      timer = null;
      stopListeningToConnects?.();
      stopListeningToConnects = null;
      if (listening) {
        listening.removeEventListener('focus', poll);
        listening.document.removeEventListener('visibilitychange', poll);
        listening = null;
      }
      clearBroadcastActivity();
    },
  };
}

export const activityPolling = createActivityPolling({
  inHost: () => isDesktopShell(),
  runningActivity: () => invokeHost('get_running_activity'),
  music: { linked: isSpotifyConnected, nowPlaying: getNowPlaying },
  emit: (payload) => chatLink.emit('user:updateActivity', payload),
  connection: chatConnection(getSocket),
  storage: () => localStorage,
  win: () => (typeof window === 'undefined' ? null : window),
});

export const { isActivitySharingOn, setActivitySharing, startActivityPolling, stopActivityPolling } = activityPolling;
