import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closeAll, connect, once, startEchoServer, type EchoServer } from './echo-server';

describe('transports', () => {
  let server: EchoServer;
  beforeAll(async () => {
    server = await startEchoServer();
  });
  afterEach(closeAll);
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  it.each(['polling', 'websocket'] as const)('works with %s alone', async (transport) => {
    const socket = connect(server.url, { transports: [transport] });
    await once(socket, 'auth');
    expect(socket.io.engine.transport.name).toBe(transport);
    socket.emit('message', transport);
    expect(await once(socket, 'message-back')).toEqual([transport]);
    await new Promise((r) => setTimeout(r, 300));
    expect(socket.io.engine.transport.name).toBe(transport);
  });

  it('upgrades from polling to WebSocket without losing or reordering messages', async () => {
    const socket = connect(server.url, { transports: ['polling', 'websocket'], autoConnect: false });
    const seen: number[] = [];
    socket.on('message-back', (n: number) => seen.push(n));
    let first = '';
    const upgraded = new Promise((resolve) =>
      socket.io.on('open', () => {
        first = socket.io.engine.transport.name;
        socket.io.engine.once('upgrade', resolve);
      }),
    );
    socket.connect();
    // Queued while connecting, then sent while the probe is under way.
    for (let i = 0; i < 30; i++) socket.emit('message', i);
    await upgraded;
    for (let i = 30; i < 60; i++) socket.emit('message', i);
    expect(first).toBe('polling');
    expect(socket.io.engine.transport.name).toBe('websocket');
    await expect.poll(() => seen.length).toBe(60);
    expect(seen).toEqual([...Array(60).keys()]);
  });

  it("connects with the web client's options (WebSocket first, then polling)", async () => {
    const socket = connect(server.url, { transports: ['websocket', 'polling'], timeout: 12_000, auth: { token: 't' } });
    expect(await once(socket, 'auth')).toEqual([{ token: 't' }]);
    expect(socket.io.engine.transport.name).toBe('websocket');
  });
});
