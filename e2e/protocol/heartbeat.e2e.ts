import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closeAll, connect, once, polling, startEchoServer, type EchoServer } from './echo-server';

describe('heartbeats', () => {
  let server: EchoServer;
  beforeAll(async () => {
    server = await startEchoServer({ pingInterval: 200, pingTimeout: 300 });
  });
  afterEach(closeAll);
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  it.each(['polling', 'websocket'] as const)('keep a %s client that answers pings connected', async (transport) => {
    const socket = connect(server.url, { transports: [transport] });
    await once(socket, 'connect');
    let pings = 0;
    socket.io.engine.on('ping', () => pings++);
    const disconnects: string[] = [];
    socket.on('disconnect', (reason: string) => disconnects.push(reason));
    await new Promise((r) => setTimeout(r, 1_500));
    expect(pings).toBeGreaterThanOrEqual(4);
    expect(disconnects).toEqual([]);
    socket.emit('message', 'alive');
    expect(await once(socket, 'message-back')).toEqual(['alive']);
  });

  it('close a silent polling client after the ping time-out', async () => {
    const { sid, pingInterval, pingTimeout } = await polling.handshake(server.url);
    expect([pingInterval, pingTimeout]).toEqual([200, 300]);
    expect((await polling.get(server.url, sid)).body).toBe('2');
    // No pong: the poll that waits meanwhile gets the close packet, and the sid is gone after.
    expect(await polling.get(server.url, sid)).toEqual({ status: 200, body: '1' });
    const after = await polling.get(server.url, sid);
    expect(after.status).toBe(400);
    expect(JSON.parse(after.body)).toEqual({ code: 1, message: 'Session ID unknown' });
  });

  it('close a silent WebSocket client after the ping time-out', async () => {
    const ws = new WebSocket(`${server.url.replace('http', 'ws')}socket.io/?EIO=4&transport=websocket`);
    const frames: string[] = [];
    ws.on('message', (data) => frames.push(data.toString()));
    const started = Date.now();
    await once(ws, 'close', 5_000);
    expect(frames[0]).toMatch(/^0\{/);
    expect(frames.slice(1)).toEqual(['2']);
    expect(Date.now() - started).toBeGreaterThanOrEqual(450);
  });
});
