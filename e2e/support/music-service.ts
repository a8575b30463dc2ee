import { startFixture, type FixtureProcess } from './fixture-process';
import type { RunningServer } from './kavro-server';

// The stand-in music service (fixtures/oauth-provider.mjs), which approves every link at once and
// always plays the same track, and the service's settings that point at it.

const CLIENT_ID = 'kavro-test-client';
// The test looks for it where it must never show.
export const CLIENT_SECRET = 'music-client-secret';

export const fixtureTrack = { track: 'Test Track', artist: 'Fixture Band', album: 'Loopback' };

export function startMusicService(): Promise<FixtureProcess> {
  return startFixture('oauth-provider.mjs', [CLIENT_ID, CLIENT_SECRET]);
}

export function musicServiceSettings(music: FixtureProcess): Record<string, string> {
  return {
    music_accounts_url: music.url,
    music_api_url: music.url,
    music_client_id: CLIENT_ID,
    music_client_secret: CLIENT_SECRET,
  };
}

// Links the user's music account the way their browser does: a one-use code, the service's
// authorisation address, the music service's approval and the callback with the browser's cookie.
export async function linkMusic(server: RunningServer, token: string): Promise<void> {
  const chat = (path: string, init: RequestInit) =>
    fetch(new URL(path, server.chatUrl), { redirect: 'manual', ...init });
  const answer = await chat('/api/spotify/link-code', {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}` },
  });
  const { code } = (await answer.json()) as { code: string };
  const authorize = await chat(`/api/spotify/authorize?code=${encodeURIComponent(code)}`, {});
  const cookie = (authorize.headers.get('set-cookie') ?? '').split(';')[0];
  const approved = await fetch(authorize.headers.get('location') ?? '', { redirect: 'manual' });
  const back = new URL(approved.headers.get('location') ?? '');
  const linked = await chat(back.pathname + back.search, { headers: { Cookie: cookie } });
  if (linked.status !== 200) throw new Error(`the music link failed with ${linked.status}`);
}
