// The end of a session the service pushes: the engine of that session leaves it and says why.
import { describe, expect, it } from 'vitest';
import { FakeSocket } from '$core/testing/fake-socket';
import { createSessionEnd, type EndableSession } from './session-end';

// One engine in a session with `id` (or none), recording its leaves.
function engine(id: number | null) {
  const left: number[] = [];
  let current = id;
  const session: EndableSession = {
    current: () => current,
    leave: () => {
      if (current !== null) left.push(current);
      current = null;
    },
  };
  return { session, left };
}

function page(ids: { channel?: number; group?: number; direct?: number }) {
  const socket = new FakeSocket();
  const channel = engine(ids.channel ?? null);
  const group = engine(ids.group ?? null);
  const direct = engine(ids.direct ?? null);
  const told: string[] = [];
  const end = createSessionEnd({
    pushes: () => socket.asSocket(),
    channel: channel.session,
    group: group.session,
    direct: direct.session,
    warn: (message) => told.push(message),
  });
  return { socket, channel, group, direct, told, end };
}

describe('a session the service ends', () => {
  it.each([
    ['kicked', 'You were kicked from the server, so you left its voice channel.'],
    ['banned', 'You were banned from the server, so you left its voice channel.'],
    ['left_server', 'You left the server, so you left its voice channel.'],
    ['server_deleted', 'The server was deleted, so you left its voice channel.'],
    ['channel_deleted', 'The voice channel you were in was deleted.'],
    ['no_permission', "You don't have permission to join this voice channel."],
    ['media_failed', 'Your connection to the call was lost.'],
    ['a reason of a later service', 'Call ended.'],
    [undefined, 'Call ended.'],
  ])('leaves the voice channel it names and says why (%s)', (reason, text) => {
    const p = page({ channel: 9, group: 3 });
    p.end.bindSessionEndEvents();
    p.socket.fire('voice:session-ended', { kind: 'channel', channelId: 9, serverId: 2, reason });
    expect(p.channel.left).toEqual([9]);
    expect(p.group.left).toEqual([]);
    expect(p.told).toEqual([text]);
  });

  it.each([
    [
      'group',
      { kind: 'group', groupId: 3, reason: 'removed_from_group' },
      'You were removed from the group, so you left its call.',
    ],
    ['group', { kind: 'group', groupId: 3, reason: 'left_group' }, 'You left the group, so you left its call.'],
    ['group', { kind: 'group', groupId: 3, reason: 'group_deleted' }, 'The group was deleted, so its call ended.'],
    ['direct', { kind: 'direct', peerId: 5, reason: 'media_failed' }, 'Your connection to the call was lost.'],
  ] as const)('leaves the %s call it names', (kind, push, text) => {
    const p = page({ group: 3, direct: 5 });
    p.end.bindSessionEndEvents();
    p.socket.fire('voice:session-ended', push);
    expect(kind === 'group' ? p.group.left : p.direct.left).toEqual([kind === 'group' ? 3 : 5]);
    expect(p.told).toEqual([text]);
  });

  it('leaves alone a session the push does not name', () => {
    const p = page({ channel: 9, group: 3, direct: 5 });
    p.end.bindSessionEndEvents();
    for (const push of [
      { kind: 'channel', channelId: 8, serverId: 2, reason: 'kicked' }, // a channel left since
      { kind: 'group', groupId: 4, reason: 'left_group' },
      { kind: 'direct', peerId: 6, reason: 'media_failed' },
      { kind: 'room', channelId: 9, reason: 'kicked' },
      { channelId: 9, reason: 'kicked' },
    ]) {
      p.socket.fire('voice:session-ended', push);
    }
    expect([p.channel.left, p.group.left, p.direct.left, p.told]).toEqual([[], [], [], []]);
  });

  it('binds once per page and comes off when unbound', () => {
    const p = page({ channel: 9 });
    const unbind = p.end.bindSessionEndEvents();
    p.end.bindSessionEndEvents();
    expect(p.socket.listenerCount('voice:session-ended')).toBe(1);
    unbind();
    p.socket.fire('voice:session-ended', { kind: 'channel', channelId: 9, serverId: 2, reason: 'kicked' });
    expect(p.channel.left).toEqual([]);
  });
});
