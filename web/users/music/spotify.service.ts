// The user's link to the music service. The chat service holds the link and its tokens; this
// module knows whether one exists (and whether the service has a music service at all), starts
// and ends it, and reads what is playing. The browser that completes a link is handed a
// short-lived code of one use, never the session token.
import { get, readonly, type Readable } from 'svelte/store';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import { isRecord, numberOf, textOrNull } from '$core/api/payload';
import { rest as defaultRest, type RestShortcuts } from '$core/api/rest-client';
import { chatBaseUrl } from '$core/api/service-config';
import { getSocket } from '$core/api/sockets';
import { accountWritable, authToken } from '$core/stores';
import { openExternal } from '$core/open-external';

export interface NowPlaying {
  track: string;
  artist: string;
  album: string;
  albumArtUrl: string | null;
  isPlaying: boolean;
  progressMs: number;
  durationMs: number;
  positionAt: number;
}

export const notSignedInText = 'You must be signed in to Kavro first.';

// Where an earlier client kept the tokens itself.
const LEGACY_KEYS = ['kavro.spotify.tokens', 'kavro.spotify.clientId', 'kavro.spotify.pendingVerifier'];

export function dropLegacyKeys(storage: Pick<Storage, 'removeItem'> | undefined): void {
  for (const key of LEGACY_KEYS) {
    try {
      storage?.removeItem(key);
    } catch {
      // Storage refused; nothing of ours is in it then.
    }
  }
}

function readNowPlaying(value: unknown): NowPlaying | null {
  if (!isRecord(value) || typeof value.track !== 'string') return null;
  return {
    track: value.track,
    artist: textOrNull(value.artist) ?? '',
    album: textOrNull(value.album) ?? '',
    albumArtUrl: textOrNull(value.albumArtUrl),
    isPlaying: value.isPlaying === true,
    progressMs: numberOf(value.progressMs) ?? 0,
    durationMs: numberOf(value.durationMs) ?? 0,
    positionAt: numberOf(value.positionAt) ?? 0,
  };
}

export interface SpotifyDeps {
  rest: Pick<RestShortcuts, 'get' | 'post'>;
  socket: () => PushSocket;
  token: () => string | null;
  baseUrl: string;
  open: (url: string) => Promise<void>;
}

export function createSpotify({ rest, socket, token, baseUrl, open }: SpotifyDeps) {
  const connected = accountWritable(false);
  // Whether the service has a music service to link to at all; null until its status says.
  const available = accountWritable<boolean | null>(null);
  let unbind: (() => void) | null = null;
  // Counts starts and stops: an answer that comes after a later one is dropped.
  let runs = 0;

  async function initSpotifyStatus(): Promise<void> {
    const run = ++runs;
    let linked = false;
    let configured: boolean | null = null;
    try {
      const answer = await rest.get('/api/spotify/status');
      linked = isRecord(answer) && Boolean(answer.connected);
      // A service that does not say has one.
      configured = !isRecord(answer) || answer.configured !== false;
    } catch {
      // Not linked, then.
    }
    if (run !== runs) return;
    connected.set(linked);
    available.set(configured);
    unbind?.();
    unbind = bindChatPushes(socket(), {
      'spotify:connected': (push) => connected.set(Boolean(push.connected)),
    });
  }

  function stopSpotifyStatus(): void {
    runs += 1;
    unbind?.();
    unbind = null;
  }

  async function connectSpotify(): Promise<void> {
    if (!token()) throw new Error(notSignedInText);
    const answer = await rest.post('/api/spotify/link-code', {});
    const code = isRecord(answer) ? textOrNull(answer.code) : null;
    if (!code) throw new Error('Something went wrong.');
    await open(`${baseUrl}/api/spotify/authorize?code=${encodeURIComponent(code)}`);
  }

  async function disconnectSpotify(): Promise<void> {
    await rest.post('/api/spotify/disconnect', {});
    connected.set(false);
  }

  // What is playing, or null; a failure rejects and leaves the link as it was known, so that an
  // outage of the music service is not taken for a link that plays nothing.
  async function getNowPlaying(): Promise<NowPlaying | null> {
    const answer = await rest.get('/api/spotify/now-playing');
    if (!isRecord(answer) || answer.connected !== true) {
      connected.set(false);
      return null;
    }
    connected.set(true);
    return readNowPlaying(answer.playing);
  }

  return {
    spotifyConnected: readonly(connected) as Readable<boolean>,
    spotifyAvailable: readonly(available) as Readable<boolean | null>,
    initSpotifyStatus,
    stopSpotifyStatus,
    connectSpotify,
    disconnectSpotify,
    getNowPlaying,
    isSpotifyConnected: (): boolean => get(connected),
  };
}

export type Spotify = ReturnType<typeof createSpotify>;

dropLegacyKeys(typeof localStorage === 'undefined' ? undefined : localStorage);

export const spotify: Spotify = createSpotify({
  rest: defaultRest,
  socket: getSocket,
  token: () => get(authToken),
  baseUrl: chatBaseUrl,
  open: openExternal,
});
export const {
  spotifyConnected,
  spotifyAvailable,
  connectSpotify,
  disconnectSpotify,
  getNowPlaying,
  isSpotifyConnected,
} = spotify;
