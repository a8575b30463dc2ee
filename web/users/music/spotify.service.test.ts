import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '$core/testing/fake-socket';
import { createSpotify, dropLegacyKeys, notSignedInText } from './spotify.service';

function spotify(answers: Record<string, unknown>, token: string | null = 'session-token') {
  const socket = new FakeSocket();
  const reply = async (path: string) => {
    const answer = answers[path];
    if (answer instanceof Error) throw answer;
    return answer;
  };
  const rest = { get: vi.fn(reply), post: vi.fn(reply) };
  const open = vi.fn(async () => {});
  const music = createSpotify({
    rest: rest as never,
    socket: () => socket.asSocket(),
    token: () => token,
    baseUrl: 'http://chat',
    open,
  });
  return { music, rest, open, socket };
}

describe('the music link', () => {
  it('opens the authorisation with a one-use link code, never the session token', async () => {
    const { music, open, rest } = spotify({ '/api/spotify/link-code': { code: 'c0de/+' } });
    await music.connectSpotify();
    expect(rest.post).toHaveBeenCalledWith('/api/spotify/link-code', {});
    expect(open).toHaveBeenCalledWith('http://chat/api/spotify/authorize?code=c0de%2F%2B');
    expect(JSON.stringify(open.mock.calls)).not.toContain('session-token');
  });

  it('refuses without a session and opens nothing', async () => {
    const { music, open, rest } = spotify({}, null);
    await expect(music.connectSpotify()).rejects.toThrow(notSignedInText);
    expect(rest.post).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });

  it('follows the status, the push, a disconnect and each now-playing answer', async () => {
    const { music, socket } = spotify({
      '/api/spotify/status': { connected: true, configured: true },
      '/api/spotify/disconnect': {},
      '/api/spotify/now-playing': { connected: true, playing: { track: 'Song', artist: 'Band', progressMs: 5 } },
    });
    await music.initSpotifyStatus();
    expect(get(music.spotifyConnected)).toBe(true);
    await music.initSpotifyStatus();
    expect(socket.listenerCount('spotify:connected')).toBe(1);
    socket.fire('spotify:connected', { connected: false });
    expect(music.isSpotifyConnected()).toBe(false);
    expect(await music.getNowPlaying()).toEqual({
      track: 'Song',
      artist: 'Band',
      album: '',
      albumArtUrl: null,
      isPlaying: false,
      progressMs: 5,
      durationMs: 0,
      positionAt: 0,
    });
    expect(music.isSpotifyConnected()).toBe(true);
    await music.disconnectSpotify();
    expect(music.isSpotifyConnected()).toBe(false);
  });

  it('knows from the status whether the service has a music service at all', async () => {
    const off = spotify({ '/api/spotify/status': { connected: false, configured: false } });
    expect(get(off.music.spotifyAvailable)).toBeNull();
    await off.music.initSpotifyStatus();
    expect(get(off.music.spotifyAvailable)).toBe(false);
    const on = spotify({ '/api/spotify/status': { connected: false, configured: true } });
    await on.music.initSpotifyStatus();
    expect(get(on.music.spotifyAvailable)).toBe(true);
    const unreadable = spotify({ '/api/spotify/status': new Error('down') });
    await unreadable.music.initSpotifyStatus();
    expect(get(unreadable.music.spotifyAvailable)).toBeNull();
  });

  it('stops following the push once stopped, and a status answer that comes after the stop changes nothing', async () => {
    const { music, socket } = spotify({ '/api/spotify/status': { connected: true } });
    await music.initSpotifyStatus();
    music.stopSpotifyStatus();
    expect(socket.listenerCount('spotify:connected')).toBe(0);
    socket.fire('spotify:connected', { connected: false });
    expect(music.isSpotifyConnected()).toBe(true);

    const late = spotify({});
    let answer: (value: unknown) => void = () => undefined;
    late.rest.get.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const started = late.music.initSpotifyStatus();
    late.music.stopSpotifyStatus();
    answer({ connected: true });
    await started;
    expect(late.socket.listenerCount('spotify:connected')).toBe(0);
    expect(late.music.isSpotifyConnected()).toBe(false);
  });

  it('reads a now-playing answer without a link as none, and rejects a failure without changing the link', async () => {
    const { music } = spotify({
      '/api/spotify/status': { connected: true },
      '/api/spotify/now-playing': { connected: false },
    });
    await music.initSpotifyStatus();
    expect(await music.getNowPlaying()).toBeNull();
    expect(music.isSpotifyConnected()).toBe(false);
    const failing = spotify({
      '/api/spotify/status': { connected: true },
      '/api/spotify/now-playing': new Error('down'),
    });
    await failing.music.initSpotifyStatus();
    await expect(failing.music.getNowPlaying()).rejects.toThrow('down');
    expect(failing.music.isSpotifyConnected()).toBe(true);
  });

  it('drops the keys where an earlier client kept tokens', () => {
    const removed: string[] = [];
    dropLegacyKeys({ removeItem: (key) => void removed.push(key) });
    expect(removed).toEqual(['kavro.spotify.tokens', 'kavro.spotify.clientId', 'kavro.spotify.pendingVerifier']);
    expect(() =>
      dropLegacyKeys({
        removeItem: () => {
          throw new Error('denied');
        },
      }),
    ).not.toThrow();
  });
});
