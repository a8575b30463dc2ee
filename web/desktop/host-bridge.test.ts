import { afterEach, describe, expect, it } from 'vitest';
import { invokeHost, listenHost, type HostBridge, type HostEventHandler } from './host-bridge';

// A bridge like the host's: commands answer from a table, events are sent by the test.
function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners = new Map<string, Set<HostEventHandler>>();
  const host: HostBridge = {
    invoke(command, args) {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) return Promise.reject(`command ${command} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  return { host, calls, emit };
}

function install(host: unknown) {
  (window as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__ = host;
}

afterEach(() => {
  delete (window as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__;
});

describe('invokeHost', () => {
  it('passes the command and its arguments and resolves with the result', async () => {
    const { host, calls } = fakeBridge({ get_os: () => 'linux', set_autostart_enabled: () => null });
    install(host);
    await expect(invokeHost('get_os')).resolves.toBe('linux');
    await expect(invokeHost('set_autostart_enabled', { enabled: true })).resolves.toBeNull();
    expect(calls).toEqual([
      ['get_os', {}],
      ['set_autostart_enabled', { enabled: true }],
    ]);
  });

  it("rejects with the host's plain error text", async () => {
    install(
      fakeBridge({
        download_and_run_update: () => {
          throw 'Download failed';
        },
      }).host,
    );
    await expect(invokeHost('download_and_run_update', { url: 'https://x' })).rejects.toBe('Download failed');
    await expect(invokeHost('nope')).rejects.toBe('command nope not found');
  });

  it('turns other failures on the way into texts as well', async () => {
    install(
      fakeBridge({
        get_os: () => {
          throw new Error('channel closed');
        },
      }).host,
    );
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
    const { host, emit } = fakeBridge({});
    install(host);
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
