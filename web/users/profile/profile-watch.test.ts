import { describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '$core/testing/fake-socket';
import { createProfileWatch } from './profile-watch';

describe('watchProfile', () => {
  it('asks now and each round, hears only pushes about the user, and stops hearing on stop', async () => {
    const socket = new FakeSocket();
    let round: () => void = () => {};
    const stopTimer = vi.fn();
    const emitAck = vi.fn(async (_event: string, payload: { userId: number }) => ({
      profile: { id: payload.userId, username: 'ada', status: 'idle', online: true },
    }));
    const watch = createProfileWatch({
      link: { emitAck } as never,
      socket: () => socket.asSocket(),
      every: (run) => {
        round = run;
        return stopTimer;
      },
    });
    const seen: unknown[] = [];
    const stop = watch.watchProfile(2, (record) => seen.push(record));
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(emitAck).toHaveBeenCalledWith('user:profile', { userId: 2 });

    socket.fire('presence:update', { userId: 3, online: false });
    socket.fire('presence:update', { userId: 2, online: false });
    expect(seen.at(-1)).toMatchObject({ username: 'ada', online: false, status: 'offline' });
    round();
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    expect(seen.at(-1)).toMatchObject({ online: true, status: 'idle' });

    stop();
    expect(stopTimer).toHaveBeenCalled();
    socket.fire('user:updated', { userId: 2, display_name: 'late' });
    expect(seen).toHaveLength(3);
  });

  it('ignores an answer for another user and failures', async () => {
    const socket = new FakeSocket();
    const emitAck = vi
      .fn()
      .mockResolvedValueOnce({ profile: { id: 9, username: 'other' } })
      .mockRejectedValueOnce(new Error('down'));
    const watch = createProfileWatch({
      link: { emitAck } as never,
      socket: () => socket.asSocket(),
      every: () => () => {},
    });
    const seen: unknown[] = [];
    watch.watchProfile(2, (record) => seen.push(record))();
    await Promise.resolve();
    expect(seen).toEqual([]);
    expect(await watch.mutualServers(2)).toEqual([]);
  });

  it('reads the mutual servers with an id, an empty list when absent', async () => {
    const emitAck = vi
      .fn()
      .mockResolvedValueOnce({ servers: [{ id: 4, name: 'Lab', icon_url: '/api/media/3' }, { name: 'no id' }] })
      .mockResolvedValueOnce({});
    const watch = createProfileWatch({
      link: { emitAck } as never,
      socket: () => new FakeSocket().asSocket(),
      every: () => () => {},
    });
    expect(await watch.mutualServers(2)).toEqual([{ id: 4, name: 'Lab', icon_url: '/api/media/3' }]);
    expect(emitAck).toHaveBeenCalledWith('user:mutual-servers', { userId: 2 });
    expect(await watch.mutualServers(2)).toEqual([]);
  });
});
