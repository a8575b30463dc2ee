import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { bannedInfo } from '../stores';
import { FakeSocket } from '../testing/fake-socket';
import {
  createRealtimeChannel,
  emitAck,
  getSocket,
  getVoiceSocket,
  SOCKET_OPTIONS,
  voiceEmitAck,
  type ConnectionState,
  type ConnectionStatus,
  type SocketFactory,
} from './sockets';

function setup(bind?: Parameters<typeof createRealtimeChannel>[0]['bind']) {
  const created: { url: string; options: unknown; socket: FakeSocket }[] = [];
  const factory: SocketFactory = (url, options) => {
    const socket = new FakeSocket();
    created.push({ url, options, socket });
    return socket.asSocket();
  };
  const channel = createRealtimeChannel({
    url: 'http://127.0.0.1:8470',
    factory,
    auth: (token) => ({ token, deviceId: 'dev-1' }),
    bind,
  });
  const states: ConnectionState[] = [];
  channel.state.subscribe((s) => states.push(s));
  const socket = (): FakeSocket => created[0].socket;
  return { channel, created, states, socket };
}

describe('realtime channel', () => {
  it('creates its socket once, not connected, with the transport options', () => {
    const { channel, created } = setup();
    expect(created).toEqual([]);
    const first = channel.get();
    expect(channel.get()).toBe(first);
    expect(created).toHaveLength(1);
    expect(created[0].url).toBe('http://127.0.0.1:8470');
    expect(created[0].options).toEqual(SOCKET_OPTIONS);
    expect(SOCKET_OPTIONS).toMatchObject({
      autoConnect: false,
      reconnectionAttempts: Infinity,
      reconnectionDelay: 1000,
      reconnectionDelayMax: 8000,
      randomizationFactor: 0.5,
      timeout: 12000,
      transports: ['websocket', 'polling'],
    });
    expect(created[0].socket.connectCalls).toBe(0);
  });

  // A store tells its subscribers only of changes, so a repeated state appears once.
  it('follows the connection through connect, loss, retries and sign-out', () => {
    const { channel, states, socket } = setup();
    channel.connect('tok-1');
    expect(socket().auth).toEqual({ token: 'tok-1', deviceId: 'dev-1' });
    socket().open();
    socket().connected = false;
    socket().fire('disconnect', 'transport close');
    socket().io.fire('reconnect_attempt', 1);
    socket().fire('connect_error', new Error('xhr poll error'));
    socket().io.fire('reconnect_attempt', 2);
    socket().open();
    channel.disconnect();
    expect(states).toEqual([
      'idle',
      'connecting',
      'connected',
      'reconnecting',
      'error',
      'reconnecting',
      'connected',
      'reconnecting',
      'idle',
    ]);
  });

  it('reconnecting with a new token drops the live connection and sends the new handshake', () => {
    const { channel, states, socket } = setup();
    channel.connect('old');
    socket().open();
    channel.connect('new');
    expect(socket().auth).toEqual({ token: 'new', deviceId: 'dev-1' });
    expect(socket().connectCalls).toBe(2);
    socket().open();
    expect(states).toEqual(['idle', 'connecting', 'connected', 'reconnecting', 'connecting', 'connected']);
  });

  it('a refused handshake stays in error until the next connect', () => {
    const { channel, states, socket } = setup();
    channel.connect('expired');
    socket().active = false;
    socket().fire('connect_error', new Error('unauthorized'));
    expect(states.at(-1)).toBe('error');
    channel.connect('fresh');
    expect(states.slice(-2)).toEqual(['error', 'connecting']);
  });

  // What the user card and the composer tell: "lost" only while the library tries again itself.
  it('tells a lost connection that is being retried from one the service refused', () => {
    const { channel, socket } = setup();
    const statuses: ConnectionStatus[] = [];
    channel.status.subscribe((s) => statuses.push(s));
    channel.connect('tok-1');
    socket().fire('connect_error', new Error('xhr poll error'));
    socket().open();
    socket().connected = false;
    socket().fire('disconnect', 'transport close');
    socket().io.fire('reconnect_attempt', 1);
    socket().open();
    socket().connected = false;
    socket().active = false;
    socket().fire('disconnect', 'io server disconnect');
    channel.connect('tok-2');
    socket().active = false;
    socket().fire('connect_error', new Error('unauthorized'));
    channel.disconnect();
    expect(statuses).toEqual([
      'off',
      'connecting',
      'lost',
      'connected',
      'lost',
      'connected',
      'refused',
      'connecting',
      'refused',
      'off',
    ]);
  });

  it('disconnect before any socket exists creates none', () => {
    const { channel, created, states } = setup();
    channel.disconnect();
    expect(created).toEqual([]);
    expect(states).toEqual(['idle']);
  });

  it('the chat socket turns "auth:banned" into the banned record', async () => {
    const { bindChatEvents } = await import('./sockets');
    const socket = new FakeSocket();
    bindChatEvents(socket.asSocket());
    socket.fire('auth:banned', { reason: 'spam' });
    expect(get(bannedInfo)).toEqual({ reason: 'spam' });
    socket.fire('auth:banned', {});
    expect(get(bannedInfo)).toEqual({ reason: null });
    bannedInfo.set(null);
  });

  // The page's own sockets, never connected here (they do not connect on creation).
  it('the chat request waits for a connection, the voice request is sent into the buffer at once', async () => {
    vi.useFakeTimers();
    try {
      const chat = emitAck('server:list', undefined, 1_000).catch((e: Error) => e.message);
      const voice = voiceEmitAck('voice:join', { serverId: 1, channelId: 3 }, 1_000).catch((e: Error) => e.message);
      expect(getSocket().connected).toBe(false);
      expect(getVoiceSocket().sendBuffer.map((packet) => packet.data.slice(0, 2))).toEqual([
        ['voice:join', { serverId: 1, channelId: 3 }],
      ]);
      await vi.advanceTimersByTimeAsync(1_000);
      expect(await chat).toBe("'server:list' timed out (no connection)");
      expect(await voice).toBe("'voice:join' timed out");
      expect(getSocket()).toBe(getSocket());
    } finally {
      getVoiceSocket().sendBuffer = [];
      vi.useRealTimers();
    }
  });
});
