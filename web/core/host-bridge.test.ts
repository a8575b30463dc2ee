import { afterEach, describe, expect, it } from 'vitest';
import { invokeHost, isDesktopShell, listenHost } from './host-bridge';
import { installFakeHost, removeFakeHost } from './testing/fake-host';

// A host of another kind than the fake bridge.
function install(host: unknown) {
  (window as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__ = host;
}

afterEach(removeFakeHost);

describe('isDesktopShell', () => {
  it.each([
    ['a plain page', undefined, false],
    ['a stray non-object value', 'yes', false],
    ['a null bridge', null, false],
    ['an object without the bridge functions', { call() {} }, false],
    ['a bridge with invoke alone', { invoke: async () => null }, false],
  ])('%s is no host', (_name, host, expected) => {
    install(host);
    expect(isDesktopShell()).toBe(expected);
  });

  it("is the host's own bridge, the one invokeHost uses", () => {
    installFakeHost();
    expect(isDesktopShell()).toBe(true);
  });
});

describe('invokeHost', () => {
  it('passes the command and its arguments and resolves with the result', async () => {
    const { calls } = installFakeHost({ get_os: () => 'linux', set_autostart_enabled: () => null });
    await expect(invokeHost('get_os')).resolves.toBe('linux');
    await expect(invokeHost('set_autostart_enabled', { enabled: true })).resolves.toBeNull();
    expect(calls).toEqual([
      ['get_os', {}],
      ['set_autostart_enabled', { enabled: true }],
    ]);
  });

  it("rejects with the host's plain error text", async () => {
    installFakeHost({
      download_and_run_update: () => {
        throw 'Download failed';
      },
    });
    await expect(invokeHost('download_and_run_update', { url: 'https://x' })).rejects.toBe('Download failed');
    await expect(invokeHost('nope')).rejects.toBe('command nope not found');
  });

  it('turns other failures on the way into texts as well', async () => {
    installFakeHost({
      get_os: () => {
        throw new Error('channel closed');
      },
    });
    await expect(invokeHost('get_os')).rejects.toBe('channel closed');
  });

  it('rejects when there is no host, as in a plain browser', async () => {
    await expect(invokeHost('get_os')).rejects.toBe('the desktop host bridge is unavailable');
    install({ invoke: 'not a function' });
    await expect(invokeHost('get_os')).rejects.toBe('the desktop host bridge is unavailable');
  });
});

describe('listenHost', () => {
  it('delivers each event as { payload } until unsubscribed', async () => {
    const { emit } = installFakeHost();
    const seen: unknown[] = [];
    const stop = await listenHost<{ percent: number }>('update-download-progress', (e) => seen.push(e.payload));
    emit('update-download-progress', { downloaded: 0, percent: 0, total: 10 });
    emit('app:quit', null);
    emit('update-download-progress', { downloaded: 10, percent: 100, total: 10 });
    stop();
    emit('update-download-progress', { downloaded: 10, percent: 100, total: 10 });
    expect(seen).toEqual([
      { downloaded: 0, percent: 0, total: 10 },
      { downloaded: 10, percent: 100, total: 10 },
    ]);
  });

  it('rejects when there is no host', async () => {
    await expect(listenHost('app:quit', () => {})).rejects.toBe('the desktop host bridge is unavailable');
  });
});
