import { afterEach, describe, expect, it } from 'vitest';
import { closeAll, connect, once, startEchoServer, type EchoServer } from './echo-server';

describe('reconnection', () => {
  const servers: EchoServer[] = [];
  afterEach(async () => {
    closeAll();
    for (const server of servers.splice(0)) await server.stop();
  });

  it.each(['polling', 'websocket'] as const)(
    'comes back over %s when the server restarts on the same port',
    async (transport) => {
      const first = await startEchoServer();
      servers.push(first);
      const socket = connect(first.url, {
        transports: [transport],
        reconnection: true,
        reconnectionDelay: 100,
        reconnectionDelayMax: 200,
        auth: { token: 'kept' },
      });
      expect(await once(socket, 'auth')).toEqual([{ token: 'kept' }]);

      const disconnected = once<[string]>(socket, 'disconnect');
      expect(await first.stop()).toBe(0);
      const [reason] = await disconnected;
      expect(['transport close', 'transport error']).toContain(reason);

      const second = await startEchoServer({ port: first.port });
      servers.push(second);
      // The library sends the same auth again on every reconnection.
      expect(await once(socket, 'auth', 10_000)).toEqual([{ token: 'kept' }]);
      socket.emit('message', 'after restart');
      expect(await once(socket, 'message-back')).toEqual(['after restart']);
    },
  );
});
