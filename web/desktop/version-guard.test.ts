import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionState } from '$core/api/sockets';
import { forceUpdate, updateAvailable } from '$core/stores';
import type { VersionAnswer } from './updates';
import { createVersionGuard, VERSION_CHECK_INTERVAL_MS } from './version-guard';

const answer = (minimumVersion: string | null, latestVersion: string | null): VersionAnswer => ({
  minimumVersion,
  latestVersion,
  updateUrl: 'https://kavro.example',
  setupUrl: 'https://kavro.example/KavroSetup.exe',
});

let served: VersionAnswer | Error;
let fetches: number;
let connection: ReturnType<typeof writable<ConnectionState>>;
let guard: ReturnType<typeof createVersionGuard>;

beforeEach(() => {
  vi.useFakeTimers();
  served = answer(null, null);
  fetches = 0;
  connection = writable<ConnectionState>('connected');
  guard = createVersionGuard({
    fetchVersions: async () => {
      fetches += 1;
      if (served instanceof Error) throw served;
      return served;
    },
    appVersion: async () => '1.53.0',
    connectionState: connection,
    win: () => window,
  });
  forceUpdate.set(null);
  updateAvailable.set(null);
});

afterEach(() => {
  guard.stopVersionGuard();
  vi.useRealTimers();
});

describe('checkVersion', () => {
  it('raises a required update below the minimum, carrying the latest (else the minimum)', async () => {
    served = answer('1.53.1', '1.60.0');
    updateAvailable.set({ ...answer('1', '2'), required: false, currentVersion: '1.53.0' } as never);
    await guard.checkVersion();
    expect(get(updateAvailable)).toBeNull();
    expect(get(forceUpdate)).toEqual({
      required: true,
      currentVersion: '1.53.0',
      minimumVersion: '1.53.1',
      latestVersion: '1.60.0',
      updateUrl: 'https://kavro.example',
      setupUrl: 'https://kavro.example/KavroSetup.exe',
    });
    served = answer('1.53.1', null);
    await guard.checkVersion();
    expect(get(forceUpdate)?.latestVersion).toBe('1.53.1');
    // The service lowers the minimum: the interface comes back.
    served = answer('1.53', '1.53.0');
    await guard.checkVersion();
    expect(get(forceUpdate)).toBeNull();
    expect(get(updateAvailable)).toBeNull();
  });

  it('offers a newer latest until it is dismissed, and a still newer one again', async () => {
    served = answer(null, '1.53.0.1');
    await guard.checkVersion();
    expect(get(updateAvailable)).toMatchObject({
      required: false,
      minimumVersion: '1.53.0.1',
      latestVersion: '1.53.0.1',
    });
    served = answer(null, '1.54.0');
    await guard.checkVersion();
    guard.dismissSoftUpdate();
    expect(get(updateAvailable)).toBeNull();
    await guard.checkVersion();
    expect(get(updateAvailable)).toBeNull();
    served = answer(null, '1.55.0');
    await guard.checkVersion();
    expect(get(updateAvailable)?.latestVersion).toBe('1.55.0');
  });

  it('keeps what it knew when the service cannot be asked', async () => {
    served = answer('1.54.0', null);
    await guard.checkVersion();
    served = new Error('offline');
    await guard.checkVersion();
    expect(get(forceUpdate)?.minimumVersion).toBe('1.54.0');
  });
});

describe('the guard', () => {
  const flush = () => vi.advanceTimersByTimeAsync(0);

  it('checks at start, every minute, on focus, on becoming visible, online and on a reconnection', async () => {
    guard.startVersionGuard();
    await flush();
    expect(fetches).toBe(1);
    connection.set('connected');
    await flush();
    expect(fetches).toBe(1);
    await vi.advanceTimersByTimeAsync(VERSION_CHECK_INTERVAL_MS);
    expect(fetches).toBe(2);
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('online'));
    await flush();
    expect(fetches).toBe(4);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await flush();
    expect(fetches).toBe(5);
    connection.set('reconnecting');
    connection.set('connected');
    await flush();
    expect(fetches).toBe(6);
    visibility.mockRestore();
  });

  it('leaves nothing behind when stopped, and a restart binds once', async () => {
    guard.startVersionGuard();
    guard.startVersionGuard();
    await flush();
    expect(fetches).toBe(2);
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(fetches).toBe(3);
    guard.stopVersionGuard();
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('online'));
    connection.set('reconnecting');
    connection.set('connected');
    await vi.advanceTimersByTimeAsync(3 * VERSION_CHECK_INTERVAL_MS);
    expect(fetches).toBe(3);
  });
});
