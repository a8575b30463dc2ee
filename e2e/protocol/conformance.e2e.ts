import { Socket as EngineSocket } from 'engine.io-client';
import WebSocket from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { once, polling, startEchoServer, type EchoServer } from './echo-server';

// Where the reference Engine.IO 4 server behaves in a way clients may rely on, ours does too.
describe('Engine.IO conformance', () => {
  let server: EchoServer;
  beforeAll(async () => {
    server = await startEchoServer();
  });
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  it('answers a waiting poll with a noop when the client posts its close packet', async () => {
    const { sid } = await polling.handshake(server.url);
    const waiting = polling.get(server.url, sid);
    await new Promise((r) => setTimeout(r, 100));
    expect(await polling.post(server.url, sid, '1')).toEqual({ status: 200, body: 'ok' });
    expect(await waiting).toEqual({ status: 200, body: '6' });
    const after = await polling.get(server.url, sid);
    expect(JSON.parse(after.body).code).toBe(1);
  });

  it('accepts and closes at once a second WebSocket for an upgraded session', async () => {
    const { sid } = await polling.handshake(server.url);
    const base = `${server.url.replace('http', 'ws')}socket.io/?EIO=4&transport=websocket&sid=${sid}`;
    const first = new WebSocket(base);
    await once(first, 'open');
    first.send('2probe');
    expect(String((await once<[Buffer]>(first, 'message'))[0])).toBe('3probe');
    first.send('5');
    // Upgraded once polling is refused for the sid.
    await expect.poll(async () => (await polling.get(server.url, sid)).status, { timeout: 5_000 }).toBe(400);

    const second = new WebSocket(base);
    let opened = false;
    second.once('open', () => (opened = true));
    const [code] = await once<[number]>(second, 'close');
    expect(opened).toBe(true);
    expect(code).not.toBe(1006);
    // The session goes on over the first one.
    first.send('4still here');
    first.close();
  });

  describe('the raw Engine.IO echo of kavro-protocol-echo', () => {
    const echo = (transports: string[], payload: string | Uint8Array) =>
      new Promise<unknown>((resolve, reject) => {
        const socket = new EngineSocket(server.url, {
          path: '/engine.io/',
          transports,
          upgrade: transports.length > 1,
        });
        const timer = setTimeout(() => reject(new Error('no echo in time')), 5_000);
        socket.on('open', () => socket.send(payload));
        socket.on('message', (data: unknown) => {
          clearTimeout(timer);
          socket.close();
          resolve(data);
        });
        socket.on('error', reject);
      });

    it.each([[['polling']], [['websocket']], [['polling', 'websocket']]])(
      'sends each message back as it came (%j)',
      async (transports) => {
        expect(await echo(transports, 'héllo, wörld')).toBe('héllo, wörld');
        const bytes = await echo(transports, new Uint8Array([0, 1, 2, 255]));
        expect(new Uint8Array(bytes as ArrayBuffer)).toEqual(new Uint8Array([0, 1, 2, 255]));
      },
    );
  });
});
