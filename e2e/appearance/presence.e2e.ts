import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';
import { startServer, type RunningServer } from '../support/kavro-server';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request, until } from '../support/chat-socket';

// Status and custom status over the chat socket, with two clients of one user and a stranger.

interface Presence {
  userId: number;
  online: boolean;
  status: string;
  custom_status: string;
}

// `seen`, when given, collects "presence:update" from before the connection is made.
function connect(server: RunningServer, token: string, seen?: Presence[]): Promise<Socket> {
  return connectChat(
    server,
    token,
    (socket) => seen && socket.on('presence:update', (payload: Presence) => seen.push(payload)),
  );
}

// Every "presence:update" the socket gets from now on.
function record(socket: Socket): Presence[] {
  const seen: Presence[] = [];
  socket.on('presence:update', (payload: Presence) => seen.push(payload));
  return seen;
}

const update = (socket: Socket, payload: unknown) => request(socket, 'user:updateStatus', payload);

describe('presence', () => {
  let server: RunningServer;
  let tokenA: string;
  let tokenB: string;
  let idA: number;
  const sockets: Socket[] = [];

  beforeAll(async () => {
    server = await startServer();
    tokenA = await userWithToken(server, 'amy.pond', 'Amy Pond');
    tokenB = await userWithToken(server, 'rory', 'Rory Williams');
    idA = (await sessionUser(server, tokenA)).id;
  });

  afterAll(async () => {
    for (const socket of sockets) socket.disconnect();
    await server?.stop();
  });

  async function open(token: string, seen?: Presence[]): Promise<Socket> {
    const socket = await connect(server, token, seen);
    sockets.push(socket);
    return socket;
  }

  it('pushes a chosen status to the other sockets of the user and to nobody else, and keeps it', async () => {
    const first = await open(tokenA);
    const second = await open(tokenA);
    const stranger = await open(tokenB);
    const onSecond = record(second);
    const onStranger = record(stranger);

    expect(await update(first, { status: 'invisible' })).toEqual({});
    await until(() => onSecond.length === 1, 'the invisible status');
    expect(onSecond[0]).toMatchObject({ userId: idA, status: 'invisible' });

    expect(await update(first, { custom_status: '  saving the universe  ' })).toEqual({});
    await until(() => onSecond.length === 2, 'the custom status');
    expect(onSecond[1]).toMatchObject({ userId: idA, status: 'invisible', custom_status: 'saving the universe' });

    expect(await update(first, { status: 'dnd' })).toEqual({});
    await until(() => onSecond.length === 3, 'the dnd status');
    expect(onSecond[2]).toEqual({ userId: idA, online: true, status: 'dnd', custom_status: 'saving the universe' });

    // B's own change reaches B, so had A's pushes gone to B they would have come before it.
    const ownOfB = record(stranger);
    expect(await update(stranger, { status: 'idle' })).toEqual({});
    await until(() => ownOfB.length === 1, "B's own push");
    expect(onStranger.every((p) => p.userId !== idA)).toBe(true);

    expect(await sessionUser(server, tokenA)).toMatchObject({ status: 'dnd', custom_status: 'saving the universe' });

    expect(await update(first, { custom_status: '' })).toEqual({});
    await until(() => onSecond.length === 4, 'the cleared custom status');
    expect(onSecond[3]).toMatchObject({ status: 'dnd', custom_status: '' });
    expect(await sessionUser(server, tokenA)).toMatchObject({ custom_status: null });
  });

  it('announces the first socket of a user only, and only to that user', async () => {
    const tokenC = await userWithToken(server, 'donna', 'Donna Noble');
    const idC = (await sessionUser(server, tokenC)).id;
    const stranger = await open(tokenB);
    const onStranger = record(stranger);
    const onFirst: Presence[] = [];
    await open(tokenC, onFirst);
    await until(() => onFirst.length === 1, 'the online push');
    expect(onFirst[0]).toEqual({ userId: idC, online: true, status: 'online', custom_status: '' });

    const onSecond: Presence[] = [];
    await open(tokenC, onSecond);
    // A status change after it shows the second connection itself announced nothing.
    await update(stranger, { status: 'online' });
    await until(() => onStranger.length === 1, "B's own push");
    expect(onSecond).toEqual([]);
    expect(onFirst).toHaveLength(1);
    expect(onStranger.every((p) => p.userId !== idC)).toBe(true);
  });

  it('refuses invalid payloads with an error and changes nothing', async () => {
    const socket = await open(tokenA);
    await update(socket, { status: 'idle', custom_status: 'before' });
    const other = await open(tokenA);
    const onOther = record(other);
    const invalid: unknown[] = [
      { status: 'offline' },
      { status: 'Online' },
      { status: 3 },
      { custom_status: 7 },
      { custom_status: null },
      { custom_status: 'x'.repeat(61) },
      { custom_status: '😀'.repeat(31) },
      {},
      'idle',
      null,
    ];
    for (const payload of invalid) {
      const answer = await update(socket, payload);
      expect(typeof answer.error, JSON.stringify(payload)).toBe('string');
    }
    // Exactly 60 UTF-16 units, surrogate pairs included, is accepted.
    expect(await update(socket, { custom_status: '😀'.repeat(30) })).toEqual({});
    await until(() => onOther.length === 1, 'the accepted custom status');
    expect(onOther).toEqual([{ userId: idA, online: true, status: 'idle', custom_status: '😀'.repeat(30) }]);
    expect(await sessionUser(server, tokenA)).toMatchObject({ status: 'idle', custom_status: '😀'.repeat(30) });
  });
});
