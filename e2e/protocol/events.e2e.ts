import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { closeAll, connect, once, startEchoServer, type EchoServer } from './echo-server';

describe.each(['polling', 'websocket'] as const)('events and acknowledgements over %s', (transport) => {
  let server: EchoServer;
  beforeAll(async () => {
    server = await startEchoServer();
  });
  afterEach(closeAll);
  afterAll(async () => {
    expect(await server.stop()).toBe(0);
  });

  const connected = async () => {
    const socket = connect(server.url, { transports: [transport] });
    await once(socket, 'auth');
    return socket;
  };

  it('echoes events with any arguments, in order', async () => {
    const socket = await connected();
    const seen: unknown[][] = [];
    socket.on('message-back', (...args: unknown[]) => seen.push(args));
    const sent = [['text'], [1, 2.5, -3], [{ nested: { list: [true, null, 'ü€'] } }], ['a', { b: 'c' }, ['d']], []];
    for (const args of sent) socket.emit('message', ...args);
    await expect.poll(() => seen.length).toBe(sent.length);
    expect(seen).toEqual(sent);
  });

  it('acknowledges with the arguments it got', async () => {
    const socket = await connected();
    expect(await socket.timeout(5_000).emitWithAck('message-with-ack', { x: 1 }, 'two')).toEqual({ x: 1 });
    const both = await new Promise((resolve) =>
      socket.emit('message-with-ack', { x: 1 }, 'two', (...args: unknown[]) => resolve(args)),
    );
    expect(both).toEqual([{ x: 1 }, 'two']);
  });

  it('answers an event without a handler with an error acknowledgement', async () => {
    const socket = await connected();
    expect(await socket.timeout(5_000).emitWithAck('no:such:event', {})).toEqual({ error: 'Unknown event' });
  });

  it("runs the server's acknowledgement callbacks, or times them out", async () => {
    const socket = await connected();
    socket.on('server-ack:request', (...args: unknown[]) => {
      const ack = args.pop() as (...a: unknown[]) => void;
      if (args[0] !== 'ignore me') ack('answer', { of: args[0] });
    });
    socket.emit('server-ack', 2_000, 'question');
    expect(await once(socket, 'server-ack:result')).toEqual([{ status: 'answered' }, 'answer', { of: 'question' }]);
    socket.emit('server-ack', 100, 'ignore me');
    expect(await once(socket, 'server-ack:result')).toEqual([{ status: 'timed_out' }]);
  });

  it('carries binary attachments both ways', async () => {
    const socket = await connected();
    const bytes = Buffer.from([0, 1, 2, 253, 254, 255]);
    const big = Buffer.alloc(300_000, 7);
    socket.emit('message', bytes, { inner: [Buffer.from('two'), 'text'] }, big);
    const [first, second, third] = await once<[Buffer, { inner: [Buffer, string] }, Buffer]>(socket, 'message-back');
    expect(Buffer.compare(first, bytes)).toBe(0);
    expect(Buffer.from(second.inner[0]).toString()).toBe('two');
    expect(second.inner[1]).toBe('text');
    expect(Buffer.compare(third, big)).toBe(0);

    const [acked] = await socket
      .timeout(5_000)
      .emitWithAck('message-with-ack', { data: bytes })
      .then((a: unknown) => [a]);
    expect(Buffer.compare((acked as { data: Buffer }).data, bytes)).toBe(0);

    socket.on('server-ack:request', (...args: unknown[]) =>
      (args.pop() as (b: Buffer) => void)(Buffer.from('reply bytes')),
    );
    socket.emit('server-ack', 2_000, Buffer.from('asked'));
    const [status, reply] = await once<[unknown, Buffer]>(socket, 'server-ack:result');
    expect(status).toEqual({ status: 'answered' });
    expect(Buffer.from(reply).toString()).toBe('reply bytes');
  });

  it('takes a message just under the payload limit', async () => {
    const socket = await connected();
    const text = 'x'.repeat(900_000);
    socket.emit('message', text);
    const [echo] = await once<[string]>(socket, 'message-back', 10_000);
    expect(echo.length).toBe(text.length);
  });
});
