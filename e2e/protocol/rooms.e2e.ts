import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';
import { closeAll, connect, once, startEchoServer, type EchoServer } from './echo-server';

describe('rooms', () => {
  let server: EchoServer;
  beforeAll(async () => {
    server = await startEchoServer();
  });
  afterEach(closeAll);
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  const join = async (room: string, transport: 'polling' | 'websocket' = 'websocket') => {
    const socket = connect(server.url, { transports: [transport] });
    await once(socket, 'connect');
    expect(await socket.timeout(5_000).emitWithAck('room:join', room)).toEqual({});
    return socket;
  };

  it('delivers one emit to every other socket of a room of 200', async () => {
    const members = await Promise.all(
      Array.from({ length: 200 }, (_, i) => join('crowd', i % 10 === 0 ? 'polling' : 'websocket')),
    );
    const outsider = await join('elsewhere');
    const received = new Set<Socket>();
    let outsiderGot = false;
    for (const member of members)
      member.on('room:message', (payload: unknown) => payload === 'hello crowd' && received.add(member));
    outsider.on('room:message', () => (outsiderGot = true));

    const [sender] = members;
    sender.emit('room:emit', 'crowd', 'hello crowd');
    await expect.poll(() => received.size, { timeout: 10_000 }).toBe(199);
    expect(received.has(sender)).toBe(false);
    expect(outsiderGot).toBe(false);
  });

  it('refuses a join without a room name', async () => {
    const socket = connect(server.url);
    await once(socket, 'connect');
    expect(await socket.timeout(5_000).emitWithAck('room:join', '')).toEqual({ error: 'A room name is required' });
  });
});
