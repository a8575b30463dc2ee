// The reference for the fan-out benchmark: the npm socket.io server doing what
// `kavro-protocol-echo` does, with the same namespace, payload limit and ping settings.
//
//   node bench/fanout/reference-server.mjs --port 0 --ping-interval 25000 --ping-timeout 20000
//
// Prints "reference-server: protocol-echo http://127.0.0.1:PORT/" once it listens.
import { createServer } from 'node:http';
import { parseArgs } from 'node:util';
import { Server } from 'socket.io';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    'ping-interval': { type: 'string', default: '25000' },
    'ping-timeout': { type: 'string', default: '20000' },
  },
});

function integerFlag(name, min, max) {
  const value = Number(values[name]);
  if (!Number.isInteger(value) || value < min || value > max) {
    console.error(`reference-server: --${name} must be an integer from ${min} to ${max}`);
    process.exit(2);
  }
  return value;
}

const port = integerFlag('port', 0, 65535);
const http = createServer();
const io = new Server(http, {
  maxHttpBufferSize: 1_000_000,
  pingInterval: integerFlag('ping-interval', 1, 3_600_000),
  pingTimeout: integerFlag('ping-timeout', 1, 3_600_000),
  serveClient: false,
  // Compression would measure zlib rather than fan-out.
  perMessageDeflate: false,
  httpCompression: false,
});

io.on('connection', (socket) => {
  socket.on('room:join', (name, ack) => {
    if (typeof ack !== 'function') return;
    if (typeof name !== 'string' || name === '') return ack({ error: 'A room name is required' });
    socket.join(name);
    ack({});
  });
  socket.on('room:emit', (name, payload) => {
    if (typeof name !== 'string') return;
    socket.to(name).emit('room:message', payload);
  });
});

// Nothing to flush: the benchmark is over when we are told to stop.
const stop = () => process.exit(0);
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// The driver holds our stdin open; when it goes away, so do we.
process.stdin.on('end', stop).on('error', stop).resume();

http.listen(port, '127.0.0.1', () => {
  console.log(`reference-server: protocol-echo http://127.0.0.1:${http.address().port}/`);
});
