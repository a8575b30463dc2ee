import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closeAll, connect, once, polling, startEchoServer, type EchoServer } from './echo-server';

// Every case closes only the connection that sent it; a bystander keeps working throughout.
describe('malformed input', () => {
  let server: EchoServer;
  let bystander: ReturnType<typeof connect>;
  beforeAll(async () => {
    server = await startEchoServer();
  });
  afterEach(async () => {
    bystander.emit('message', 'still here');
    expect(await once(bystander, 'message-back')).toEqual(['still here']);
    closeAll();
  });
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  const withBystander = async () => {
    bystander = connect(server.url, { transports: ['websocket'] });
    await once(bystander, 'connect');
  };

  // Raw polling sessions that already joined "/".
  const session = async () => {
    const { sid } = await polling.handshake(server.url);
    expect(await polling.post(server.url, sid, '40')).toEqual({ status: 200, body: 'ok' });
    expect((await polling.get(server.url, sid)).body).toMatch(/^40\{"sid":/);
    return sid;
  };
  const closed = async (sid: string) => {
    // The next poll gets the close packet, or the sid is already gone.
    const next = await polling.get(server.url, sid);
    if (next.status === 200) expect(next.body.split('\x1e')).toContain('1');
    else expect(JSON.parse(next.body).code).toBe(1);
  };

  it.each([
    ['an unknown Engine.IO type', '9hello'],
    ['an empty payload', ''],
    ['a broken base64 packet', 'b!!!!'],
    ['a ping from the client', '2'],
    ['an unknown Socket.IO type', '49["x"]'],
    ['broken JSON', '42["message",'],
    ['an event without a name', '42[]'],
    ['a reserved event name', '42["disconnect"]'],
    ['too many attachments', '4517-["message",{"_placeholder":true,"num":0}]'],
    ['text where an attachment is due', '451-["message",{"_placeholder":true,"num":0}]\x1e42["message"]'],
    ['a placeholder without its attachment', '450-["message",{"_placeholder":true,"num":0}]'],
    ['an attachment nobody announced', 'bAAEC'],
    ['nesting far too deep', '42["message",' + '['.repeat(10_000) + ']'.repeat(10_000) + ']'],
    ['a CONNECT_ERROR from the client', '44{"message":"x"}'],
  ])('closes a polling connection on %s', async (_, body) => {
    await withBystander();
    const sid = await session();
    const answer = await polling.post(server.url, sid, body);
    expect([200, 400]).toContain(answer.status);
    await closed(sid);
  });

  // Memory without an account: a session nobody let in may send no binary packet at all, so it
  // cannot make the server keep attachments for it.
  it('closes a session that sends a binary packet before joining a namespace', async () => {
    await withBystander();
    const { sid } = await polling.handshake(server.url);
    const answer = await polling.post(server.url, sid, '451-["message",{"_placeholder":true,"num":0}]');
    expect(answer.status).toBe(200);
    await closed(sid);
  });

  it('refuses a polling body over the payload limit', async () => {
    await withBystander();
    const sid = await session();
    const answer = await polling.post(server.url, sid, '42["message","' + 'x'.repeat(1_000_001) + '"]');
    expect(answer.status).toBe(413);
  });

  it.each([
    ['a text frame that is no packet', 'garbage', false],
    ['a bad Socket.IO packet', '4garbage', false],
    ['an attachment nobody announced', Buffer.from([1, 2, 3]), true],
    ['a frame over the payload limit', '42["message","' + 'x'.repeat(1_000_001) + '"]', false],
  ])('closes a WebSocket on %s', async (_, frame, binary) => {
    await withBystander();
    const ws = new WebSocket(`${server.url.replace('http', 'ws')}socket.io/?EIO=4&transport=websocket`);
    await once(ws, 'message');
    ws.send('40');
    await once(ws, 'message');
    ws.send(frame, { binary });
    await once(ws, 'close');
  });

  it('closes the socket.io-client connection that sent a bad packet, and only that one', async () => {
    await withBystander();
    const victim = connect(server.url, { transports: ['websocket'] });
    await once(victim, 'connect');
    const disconnected = once<[string]>(victim, 'disconnect');
    victim.io.engine.write('2["message"');
    expect((await disconnected)[0]).toBe('transport close');
  });

  it('answers requests of other protocols with Engine.IO errors', async () => {
    await withBystander();
    const cases: [string, RequestInit | undefined, number, number][] = [
      ['socket.io/?EIO=3&transport=polling', undefined, 400, 5],
      ['socket.io/?EIO=4&transport=carrier-pigeon', undefined, 400, 0],
      ['socket.io/?EIO=4&transport=polling&sid=nope', undefined, 400, 1],
      ['socket.io/?EIO=4&transport=polling', { method: 'POST', body: '40' }, 400, 2],
      ['socket.io/?EIO=4&transport=websocket', undefined, 400, 3],
    ];
    for (const [path, init, status, code] of cases) {
      const response = await fetch(new URL(path, server.url), init);
      expect(response.status, path).toBe(status);
      expect((await response.json()).code, path).toBe(code);
    }
  });
});
