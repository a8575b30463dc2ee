import { createServer } from 'node:http';
import { Server } from 'socket.io';
import { io, type Socket } from 'socket.io-client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '$core/api/rest-client';
import { memoryStorage } from '$core/testing/memory-storage';
import { FakeSocket } from '$core/testing/fake-socket';
import { createSpotify } from '../users/music/spotify.service';
import type { SharedActivity } from './activity-change';
import {
  activityPollIntervalMs,
  chatConnection,
  createActivityPolling,
  musicDetails,
  type MusicSource,
  type NowPlaying,
} from './activity-polling';

type Sent = (SharedActivity & { activities: SharedActivity[] }) | null;

let host: unknown;
let hostFails: boolean;
let music: { linked: boolean; playing: NowPlaying | null } | null;
let sent: Sent[];
let inHost: boolean;
let storage: Storage;

const playing: NowPlaying = {
  track: 'Song',
  artist: 'Band',
  album: 'Album',
  albumArtUrl: 'https://i.scdn.co/image/1',
  isPlaying: true,
  progressMs: 10_000,
  durationMs: 200_000,
  positionAt: 5,
};

function polling() {
  const source: MusicSource | null = music && {
    linked: () => music!.linked,
    nowPlaying: async () => music!.playing,
  };
  return createActivityPolling({
    inHost: () => inHost,
    runningActivity: async () => {
      if (hostFails) throw 'bridge gone';
      return host;
    },
    music: source,
    emit: (payload) => void sent.push(payload),
    connection: alwaysConnected,
    storage: () => storage,
    win: () => window,
  });
}

const alwaysConnected = { connected: () => true, onConnect: () => () => {} };
const names = (payload: Sent): string[] | null => payload && payload.activities.map((a) => a.name);
const cs2 = { activity_type: 'playing', name: 'Counter-Strike 2', details: '' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = null;
  hostFails = false;
  music = null;
  sent = [];
  inHost = true;
  storage = memoryStorage();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a poll', () => {
  it('shares a game once, and again only when it changes', async () => {
    const p = polling();
    host = cs2;
    await p.pollActivity();
    await p.pollActivity();
    expect(sent).toEqual([
      { activity_type: 'playing', name: 'Counter-Strike 2', details: null, activities: [{ ...cs2, details: null }] },
    ]);
    host = null;
    await p.pollActivity();
    await p.pollActivity();
    expect(sent.at(-1)).toBeNull();
    expect(sent).toHaveLength(2);
  });

  it.each([
    ['linked and idle: no program activity', { linked: true, playing: { ...playing, isPlaying: false } }, []],
    ['linked and playing: only the track', { linked: true, playing }, ['Spotify']],
    ['not linked: the host row with its title', { linked: false, playing }, ['Spotify']],
    ['no music service at all', null, ['Spotify']],
  ])('the host finds the music player; %s', async (_, given, expected) => {
    music = given;
    host = { activity_type: 'listening', name: 'Spotify', details: 'Band — Song' };
    await polling().pollActivity();
    expect(sent.length === 0 ? [] : names(sent[0])).toEqual(expected);
    if (given?.linked && given.playing?.isPlaying) expect(sent[0]?.source).toBe('spotify');
    if (!given?.linked && expected.length) expect(sent[0]?.details).toBe('Band — Song');
  });

  it('a game and a track: the game first, the track after', async () => {
    music = { linked: true, playing };
    host = cs2;
    await polling().pollActivity();
    expect(sent[0]?.name).toBe('Counter-Strike 2');
    expect(sent[0]?.activities.map((a) => a.name)).toEqual(['Counter-Strike 2', 'Spotify']);
    expect(sent[0]?.activities[1]).toMatchObject({
      track: 'Song',
      details: 'Band — Album',
      album_art_url: 'https://i.scdn.co/image/1',
    });
  });

  it('the host failing keeps the game shared before; failing first shares nothing', async () => {
    hostFails = true;
    const first = polling();
    await first.pollActivity();
    expect(sent).toEqual([]);
    hostFails = false;
    host = cs2;
    const p = polling();
    await p.pollActivity();
    hostFails = true;
    await p.pollActivity();
    expect(sent).toHaveLength(1);
  });

  it('a track playing on sends nothing until its position drifts, and its pause sends once', async () => {
    music = { linked: true, playing };
    const p = polling();
    await p.pollActivity();
    music.playing = { ...playing, progressMs: 13_000 };
    await p.pollActivity();
    music.playing = { ...playing, progressMs: 14_500 };
    await p.pollActivity();
    music.playing = { ...playing, isPlaying: false };
    await p.pollActivity();
    await p.pollActivity();
    expect(sent.map(names)).toEqual([['Spotify'], ['Spotify'], null]);
  });

  it('another music player beside the track is sent once, not on every poll', async () => {
    music = { linked: true, playing };
    host = { activity_type: 'listening', name: 'Apple Music', details: '' };
    const p = polling();
    for (let i = 0; i < 4; i++) await p.pollActivity();
    expect(sent.map(names)).toEqual([['Apple Music', 'Spotify']]);
  });
});

describe('a poll that ends late', () => {
  it('shares nothing once polling has stopped or sharing was switched off meanwhile', async () => {
    const answers: ((value: unknown) => void)[] = [];
    const p = createActivityPolling({
      inHost: () => true,
      runningActivity: () => new Promise((resolve) => answers.push(resolve)),
      music: null,
      emit: (payload) => void sent.push(payload),
      connection: alwaysConnected,
      storage: () => storage,
      win: () => window,
    });
    // Answers the host command that the poll under way is waiting on.
    const answer = async (value: unknown): Promise<void> => {
      await vi.advanceTimersByTimeAsync(0);
      answers.shift()!(value);
      await vi.advanceTimersByTimeAsync(0);
    };
    await Promise.all([p.pollActivity(), answer(cs2)]);
    p.startActivityPolling();
    p.stopActivityPolling();
    await answer(cs2);
    expect(sent.map(names)).toEqual([['Counter-Strike 2'], null]);

    await Promise.all([p.pollActivity(), answer(cs2)]);
    const late = p.pollActivity();
    await vi.advanceTimersByTimeAsync(0);
    p.setActivitySharing(false);
    await answer({ ...cs2, name: 'Dota 2' });
    await late;
    expect(sent.map(names)).toEqual([['Counter-Strike 2'], null, ['Counter-Strike 2'], null]);
  });

  it('the music service failing keeps the host row of its player, as when it is not linked', async () => {
    const rest = {
      get: vi.fn(async (path: string) => {
        if (path === '/api/spotify/status') return { connected: true, configured: true };
        throw new ApiError('Music service unavailable', 502);
      }),
      post: vi.fn(),
    };
    const spotify = createSpotify({
      rest: rest as never,
      socket: () => new FakeSocket().asSocket(),
      token: () => 't',
      baseUrl: 'http://chat',
      open: vi.fn(),
    });
    await spotify.initSpotifyStatus();
    const player = { activity_type: 'listening', name: 'Spotify', details: 'Band — Song' };
    const p = createActivityPolling({
      inHost: () => true,
      runningActivity: async () => player,
      music: { linked: spotify.isSpotifyConnected, nowPlaying: spotify.getNowPlaying },
      emit: (payload) => void sent.push(payload),
      connection: alwaysConnected,
      storage: () => storage,
      win: () => window,
    });
    await p.pollActivity();
    expect(rest.get).toHaveBeenCalledWith('/api/spotify/now-playing');
    expect(sent).toEqual([{ ...player, activities: [player] }]);
  });
});

// The chat service as far as activity goes: it hears "user:updateActivity" per connection and
// forgets a connection's activity when the connection goes.
async function chatService() {
  const http = createServer();
  const server = new Server(http);
  await new Promise<void>((resolve) => http.listen(0, '127.0.0.1', resolve));
  const heard: unknown[][] = [];
  server.on('connection', (socket) => {
    const ofThis: unknown[] = [];
    heard.push(ofThis);
    socket.on('user:updateActivity', (payload: unknown) => ofThis.push(payload));
  });
  return {
    url: `http://127.0.0.1:${(http.address() as { port: number }).port}`,
    heard,
    // Every connection breaks off, as when the network goes; clients reconnect.
    dropConnections: () => server.sockets.sockets.forEach((socket) => socket.conn.close()),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const until = async (check: () => boolean): Promise<void> => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  expect(check()).toBe(true);
};

describe('over the chat socket', () => {
  it('shares the current list on every connection, and leaves nothing queued for a later one', async () => {
    vi.useRealTimers();
    const service = await chatService();
    const socket: Socket = io(service.url, {
      autoConnect: false,
      reconnectionDelay: 20,
      reconnectionDelayMax: 20,
      transports: ['websocket'],
    });
    const sharing = () =>
      createActivityPolling({
        inHost: () => true,
        runningActivity: async () => host,
        music: null,
        emit: (payload) => void socket.emit('user:updateActivity', payload),
        connection: chatConnection(() => socket),
        storage: () => storage,
        win: () => window,
      });
    const shared = (payload: unknown) => (payload as Sent)?.activities.map((a) => a.name) ?? null;
    try {
      host = cs2;
      const ada = sharing();
      ada.startActivityPolling();
      socket.connect();
      await until(() => service.heard.length === 1 && service.heard[0].length === 1);
      service.dropConnections();
      await until(() => service.heard.length === 2 && service.heard[1].length === 1);
      expect(service.heard.map((updates) => updates.map(shared))).toEqual([
        [['Counter-Strike 2']],
        [['Counter-Strike 2']],
      ]);

      // The connection goes while the game changes and she signs out; the next account signs in
      // on the same socket and runs nothing.
      socket.disconnect();
      host = { ...cs2, name: 'Dota 2' };
      await ada.pollActivity();
      ada.stopActivityPolling();
      host = null;
      const next = sharing();
      next.startActivityPolling();
      socket.connect();
      await until(() => service.heard.length === 3);
      await next.pollActivity();
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(service.heard[2]).toEqual([]);
      next.stopActivityPolling();
    } finally {
      socket.disconnect();
      await service.close();
    }
  });
});

describe('sharing and polling', () => {
  it('switching off clears at once; switching on shares again what did not change', async () => {
    host = cs2;
    const p = polling();
    await p.pollActivity();
    p.setActivitySharing(false);
    expect(storage.getItem('kavro.shareActivity')).toBe('0');
    expect(p.isActivitySharingOn()).toBe(false);
    await p.pollActivity();
    p.setActivitySharing(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.map(names)).toEqual([['Counter-Strike 2'], null, ['Counter-Strike 2']]);
  });

  it('a missing or unreadable preference means on', () => {
    expect(polling().isActivitySharingOn()).toBe(true);
    storage = {
      getItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    expect(polling().isActivitySharingOn()).toBe(true);
  });

  it('polls every 5 seconds and on focus and visibility changes, until stopped', async () => {
    const ask = vi.fn(async () => cs2);
    const p = createActivityPolling({
      inHost: () => true,
      runningActivity: ask,
      music: null,
      emit: (payload) => void sent.push(payload),
      connection: alwaysConnected,
      storage: () => storage,
      win: () => window,
    });
    p.startActivityPolling();
    p.startActivityPolling();
    await vi.advanceTimersByTimeAsync(activityPollIntervalMs);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(ask).toHaveBeenCalledTimes(4);
    p.stopActivityPolling();
    expect(sent.map(names)).toEqual([['Counter-Strike 2'], null]);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(3 * activityPollIntervalMs);
    expect(ask).toHaveBeenCalledTimes(4);
  });

  it('a page that never shared sends nothing when it stops, and a browser polls nothing', async () => {
    const p = polling();
    p.startActivityPolling();
    await vi.advanceTimersByTimeAsync(0);
    p.stopActivityPolling();
    inHost = false;
    host = cs2;
    const browser = polling();
    browser.startActivityPolling();
    await vi.advanceTimersByTimeAsync(activityPollIntervalMs);
    browser.stopActivityPolling();
    expect(sent).toEqual([]);
  });
});

describe('music details', () => {
  it.each([
    ['Band', 'Album', 'Band — Album'],
    ['Band', null, 'Band'],
    [null, 'Album', 'Album'],
    [null, null, null],
    ['x'.repeat(130), null, 'x'.repeat(120)],
  ])('%s / %s', (artist, album, details) => {
    expect(musicDetails(artist, album)).toBe(details);
  });
});
