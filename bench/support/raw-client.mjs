// The least a Socket.IO client can be: one WebSocket (RFC 6455) on a plain TCP socket that opens
// an Engine.IO session, joins namespace "/", answers pings, hears events and emits with an
// acknowledgement, and nothing else (no binary packets, no reconnection). Thousands of them fit
// in one process, where socket.io-client would measure its own weight instead.
import { randomBytes } from 'node:crypto';
import net from 'node:net';

const OPCODE_TEXT = 0x1;
const OPCODE_CLOSE = 0x8;
const OPCODE_PING = 0x9;
const OPCODE_PONG = 0xa;

// A masked client frame (RFC 6455, 5.3) of a text or control message under 64 KiB.
function clientFrame(opcode, payload) {
  const data = Buffer.from(payload);
  if (data.length > 0xffff) throw new Error('raw client frames are under 64 KiB');
  const header = data.length > 125 ? 4 : 2;
  const mask = randomBytes(4);
  const frame = Buffer.alloc(header + 4 + data.length);
  frame[0] = 0x80 | opcode;
  if (header === 4) {
    frame[1] = 0x80 | 126;
    frame.writeUInt16BE(data.length, 2);
  } else {
    frame[1] = 0x80 | data.length;
  }
  mask.copy(frame, header);
  for (let i = 0; i < data.length; i++) frame[header + 4 + i] = data[i] ^ mask[i & 3];
  return frame;
}

// The acknowledgement id and the JSON array of a Socket.IO event ("42[...]", "4217[...]") or
// acknowledgement ("4317[...]") packet of namespace "/".
function packetBody(text) {
  let end = 2;
  while (end < text.length && text.charCodeAt(end) >= 48 && text.charCodeAt(end) <= 57) end++;
  return { id: end > 2 ? Number(text.slice(2, end)) : null, args: JSON.parse(text.slice(end)) };
}

// Resolves once the namespace let the client in (with `auth` as the handshake's authentication
// when given), to { on, timeout, close, destroy }: `on(event,
// listener)` hears the server's events (and "disconnect" when the connection ends later), and
// `timeout(ms).emitWithAck(event, ...args)` resolves to the acknowledgement's first value, as
// socket.io-client does. `onClose` runs when the connection ends after joining.
export function openRawClient({
  host,
  port,
  localAddress,
  auth,
  path = '/socket.io/',
  timeoutMs = 30_000,
  onClose = () => {},
}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host, port, localAddress });
    let buffered = Buffer.alloc(0);
    let upgraded = false;
    let joined = false;
    const listeners = new Map();
    const acks = new Map();
    let nextAck = 0;
    const timer = setTimeout(() => fail(new Error(`not joined within ${timeoutMs} ms`)), timeoutMs);
    const fail = (error) => {
      clearTimeout(timer);
      socket.destroy();
      if (!joined) reject(error);
    };
    const send = (text) => socket.write(clientFrame(OPCODE_TEXT, text));
    const client = {
      on: (event, listener) => listeners.set(event, listener),
      timeout: (ms) => ({
        emitWithAck: (event, ...args) =>
          new Promise((resolveAck, rejectAck) => {
            const id = nextAck++;
            const expiry = setTimeout(() => {
              acks.delete(id);
              rejectAck(new Error('operation has timed out'));
            }, ms);
            acks.set(id, (values) => {
              clearTimeout(expiry);
              resolveAck(values[0]);
            });
            send(`42${id}${JSON.stringify([event, ...args])}`);
          }),
      }),
      close: () => socket.end(clientFrame(OPCODE_CLOSE, Buffer.from([0x03, 0xe8]))),
      destroy: () => socket.destroy(),
    };
    const onMessage = (text) => {
      if (text === '2') return send('3');
      if (text.startsWith('42')) {
        const { args } = packetBody(text);
        return listeners.get(args[0])?.(...args.slice(1));
      }
      if (text.startsWith('43')) {
        const { id, args } = packetBody(text);
        const answer = acks.get(id);
        acks.delete(id);
        return answer?.(args);
      }
      if (text.startsWith('0')) return send(auth ? `40${JSON.stringify(auth)}` : '40');
      if (text.startsWith('44') && !joined) return fail(new Error(`refused: ${text.slice(2)}`));
      if (text.startsWith('40') && !joined) {
        joined = true;
        clearTimeout(timer);
        resolve(client);
      }
    };
    socket.setNoDelay(true);
    socket.on('connect', () => {
      socket.write(
        `GET ${path}?EIO=4&transport=websocket HTTP/1.1\r\nHost: ${host}:${port}\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    });
    socket.on('data', (chunk) => {
      buffered = buffered.length ? Buffer.concat([buffered, chunk]) : chunk;
      if (!upgraded) {
        const end = buffered.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!buffered.subarray(0, 12).toString().startsWith('HTTP/1.1 101'))
          return fail(new Error(`refused: ${buffered.subarray(0, end).toString().split('\r\n')[0]}`));
        upgraded = true;
        buffered = buffered.subarray(end + 4);
      }
      // Server frames are not masked (RFC 6455, 5.1).
      while (buffered.length >= 2) {
        const opcode = buffered[0] & 0x0f;
        let length = buffered[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (buffered.length < 4) return;
          length = buffered.readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (buffered.length < 10) return;
          length = Number(buffered.readBigUInt64BE(2));
          offset = 10;
        }
        if (buffered.length < offset + length) return;
        const payload = buffered.subarray(offset, offset + length);
        buffered = buffered.subarray(offset + length);
        if (opcode === OPCODE_TEXT) onMessage(payload.toString());
        else if (opcode === OPCODE_PING) socket.write(clientFrame(OPCODE_PONG, payload));
        else if (opcode === OPCODE_CLOSE) socket.end();
      }
      if (buffered.length === 0) buffered = Buffer.alloc(0);
    });
    socket.on('error', (error) => fail(error));
    socket.on('close', () => {
      clearTimeout(timer);
      if (joined) {
        onClose();
        listeners.get('disconnect')?.('transport close');
      } else {
        reject(new Error('closed before joining'));
      }
    });
  });
}
