import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';
import { userWithToken } from '../support/admin';
import { connectChat, recordPushes, until, type Received } from '../support/chat-socket';
import { configFile, type FixtureProcess } from '../support/fixture-process';
import { startServer, type RunningServer } from '../support/kavro-server';
import { CLIENT_SECRET, fixtureTrack, musicServiceSettings, startMusicService } from '../support/music-service';

// The music link as a browser goes through it, against a local authorisation server that
// approves at once: the session token never rides in an address, a link code serves once, and
// the state returns only to the browser that set out.

describe('the music link', () => {
  let music: FixtureProcess;
  let config: { path: string; remove(): void };
  let server: RunningServer;
  let token: string;
  let otherToken: string;
  let socket: Socket;
  let pushes: Received[];

  const api = (path: string, bearer: string | null, init: RequestInit = {}) =>
    fetch(new URL(path, server.chatUrl), {
      ...init,
      redirect: 'manual',
      headers: { ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}), ...(init.headers ?? {}) },
    });
  const linkCode = async (bearer: string) =>
    ((await (await api('/api/spotify/link-code', bearer, { method: 'POST' })).json()) as { code: string }).code;

  beforeAll(async () => {
    music = await startMusicService();
    config = configFile(musicServiceSettings(music));
    server = await startServer(['--config', config.path]);
    token = await userWithToken(server, 'alice', 'Alice');
    otherToken = await userWithToken(server, 'bob', 'Bob');
    socket = await connectChat(server, token);
    pushes = recordPushes(socket, ['spotify:connected']);
  });

  afterAll(async () => {
    socket?.disconnect();
    await server?.stop();
    await music?.stop();
    config?.remove();
  });

  it('links through a one-use code and a state bound to the browser, and reads what is playing', async () => {
    expect(await (await api('/api/spotify/status', token)).json()).toEqual({ connected: false, configured: true });
    expect((await api('/api/spotify/link-code', null, { method: 'POST' })).status).toBe(401);

    const code = await linkCode(token);
    const authorize = await api(`/api/spotify/authorize?code=${encodeURIComponent(code)}`, null);
    expect(authorize.status).toBe(302);
    const toProvider = authorize.headers.get('location')!;
    expect(toProvider.startsWith(`${music.url}/authorize?`)).toBe(true);
    for (const secret of [token, code, CLIENT_SECRET]) expect(toProvider).not.toContain(secret);
    const cookie = authorize.headers.get('set-cookie')!.split(';')[0];
    expect((await api(`/api/spotify/authorize?code=${encodeURIComponent(code)}`, null)).status).toBe(400);

    const approved = await fetch(toProvider, { redirect: 'manual' });
    const back = approved.headers.get('location')!;
    expect(back.startsWith(`${new URL('/api/spotify/callback', server.chatUrl).href}?`)).toBe(true);

    // Someone else's browser, sent the same address, has no cookie of this link.
    const path = (address: string) => new URL(address).pathname + new URL(address).search;
    const bobs = await api(path(back), otherToken);
    expect(bobs.status).toBe(400);
    // The state was spent by that attempt: this browser starts again.
    expect((await api(path(back), null, { headers: { Cookie: cookie } })).status).toBe(400);
    expect(await (await api('/api/spotify/status', otherToken)).json()).toEqual({ connected: false, configured: true });

    const again = await api(`/api/spotify/authorize?code=${encodeURIComponent(await linkCode(token))}`, null);
    const secondCookie = again.headers.get('set-cookie')!.split(';')[0];
    const secondBack = (await fetch(again.headers.get('location')!, { redirect: 'manual' })).headers.get('location')!;
    const linked = await api(path(secondBack), null, { headers: { Cookie: secondCookie } });
    expect(linked.status).toBe(200);
    expect(await linked.text()).toContain('Spotify is linked to Kavro');

    await until(() => pushes.length > 0, 'spotify:connected');
    expect(pushes).toEqual([{ event: 'spotify:connected', payload: { connected: true } }]);
    expect(await (await api('/api/spotify/status', token)).json()).toEqual({ connected: true, configured: true });
    expect(await (await api('/api/spotify/status', otherToken)).json()).toEqual({ connected: false, configured: true });
    const playing = (await (await api('/api/spotify/now-playing', token)).json()) as {
      connected: boolean;
      playing: Record<string, unknown>;
    };
    expect(playing.connected).toBe(true);
    expect(playing.playing).toMatchObject({ ...fixtureTrack, progressMs: 42_000 });

    expect(await (await api('/api/spotify/disconnect', token, { method: 'POST' })).json()).toEqual({ success: true });
    await until(() => pushes.length > 1, 'spotify:connected');
    expect(pushes[1]).toEqual({ event: 'spotify:connected', payload: { connected: false } });
    expect(await (await api('/api/spotify/now-playing', token)).json()).toEqual({ connected: false, playing: null });

    for (const secret of [token, code, CLIENT_SECRET, 'access-token-', 'refresh-token-']) {
      expect(server.output()).not.toContain(secret);
    }
  });
});
