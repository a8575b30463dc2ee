import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closeAll, connect, once, startEchoServer, type EchoServer } from './echo-server';

describe('connecting to namespaces', () => {
  let server: EchoServer;
  beforeAll(async () => {
    server = await startEchoServer();
  });
  afterEach(closeAll);
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  it.each(['polling', 'websocket'] as const)('hands the auth payload to the server over %s', async (transport) => {
    const socket = connect(server.url, { transports: [transport], auth: { token: 'abc', deviceId: 'd-1' } });
    const [auth] = await once(socket, 'auth');
    expect(auth).toEqual({ token: 'abc', deviceId: 'd-1' });
    expect(socket.connected).toBe(true);
    expect(socket.id).toMatch(/^[\w-]{20}$/);
  });

  it('sees an empty object when the client sends no auth', async () => {
    const [auth] = await once(connect(server.url), 'auth');
    expect(auth).toEqual({});
  });

  it('reports a refusal as connect_error with its message and does not retry', async () => {
    const socket = connect(server.url, { reconnection: true, auth: { refuse: 'Not allowed here' } });
    const [error] = await once<[Error]>(socket, 'connect_error');
    expect(error.message).toBe('Not allowed here');
    expect(socket.connected).toBe(false);
    expect(socket.active).toBe(false);
  });

  it('refuses an unknown namespace with "Invalid namespace"', async () => {
    const [error] = await once<[Error]>(connect(server.url, {}, '/nowhere'), 'connect_error');
    expect(error.message).toBe('Invalid namespace');
  });

  it('serves /custom beside / on one connection', async () => {
    const root = connect(server.url, { auth: { who: 'root' } });
    const custom = root.io.socket('/custom', { auth: { who: 'custom' } });
    custom.connect();
    const [[rootAuth], [customAuth]] = await Promise.all([once(root, 'auth'), once(custom, 'auth')]);
    expect(rootAuth).toEqual({ who: 'root' });
    expect(customAuth).toEqual({ who: 'custom' });
    custom.emit('message', 'only here');
    const [echo] = await once(custom, 'message-back');
    expect(echo).toBe('only here');
    custom.disconnect();
    root.emit('message', 'root still works');
    expect(await once(root, 'message-back')).toEqual(['root still works']);
  });
});
