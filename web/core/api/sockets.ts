// The two realtime connections: the chat socket and the voice socket. Each is created once per
// page and reused across sign-in cycles, so the handlers that the areas bind survive.
import { io, type ManagerOptions, type Socket, type SocketOptions } from 'socket.io-client';
import { readonly, writable, type Readable } from 'svelte/store';
import { bannedInfo } from '../stores';
import { ACK_TIMEOUT_MS, ackRequest } from './ack-request';
import { getDeviceId } from './device';
import { textOrNull } from './payload';
import { bindChatPushes, type ChatEmitAck, type VoiceEmitAck } from './protocol';
import { chatBaseUrl, voiceBaseUrl } from './service-config';

export type ConnectionState = 'idle' | 'connecting' | 'connected' | 'reconnecting' | 'error';

// What the user is told of a connection: up; a first attempt under way; lost, with the library
// trying again by itself; refused, which it does not retry (the service turned the handshake down
// or closed the socket) until the next connect; or off (never connected, or signed out).
export type ConnectionStatus = 'connected' | 'connecting' | 'lost' | 'refused' | 'off';

export type SocketFactory = (url: string, options: Partial<ManagerOptions & SocketOptions>) => Socket;

export const SOCKET_OPTIONS: Partial<ManagerOptions & SocketOptions> = {
  autoConnect: false,
  reconnection: true,
  reconnectionAttempts: Infinity,
  reconnectionDelay: 1_000,
  reconnectionDelayMax: 8_000,
  randomizationFactor: 0.5,
  timeout: 12_000,
  transports: ['websocket', 'polling'],
  path: '/socket.io/',
};

export interface RealtimeChannel {
  readonly state: Readable<ConnectionState>;
  readonly status: Readable<ConnectionStatus>;
  get(): Socket;
  connect(token: string): void;
  disconnect(): void;
}

export interface RealtimeChannelDeps {
  url: string;
  factory: SocketFactory;
  // The handshake record, set before each connect; the library resends it on reconnection.
  auth: (token: string) => Record<string, unknown>;
  // Handlers of the transport itself, bound once when the socket is created.
  bind?: (socket: Socket) => void;
}

export function createRealtimeChannel(deps: RealtimeChannelDeps): RealtimeChannel {
  const state = writable<ConnectionState>('idle');
  const status = writable<ConnectionStatus>('off');
  let socket: Socket | null = null;

  const get = (): Socket => {
    if (socket) return socket;
    const created = deps.factory(deps.url, SOCKET_OPTIONS);
    // Whether the library tries again on its own, once a connection went or an attempt failed.
    const lostOrRefused = (): ConnectionStatus => (created.active ? 'lost' : 'refused');
    created.on('connect', () => {
      state.set('connected');
      status.set('connected');
    });
    created.on('disconnect', () => {
      state.set('reconnecting');
      status.set(lostOrRefused());
    });
    created.on('connect_error', () => {
      state.set('error');
      status.set(lostOrRefused());
    });
    created.io.on('reconnect_attempt', () => {
      state.set('reconnecting');
      status.set('lost');
    });
    deps.bind?.(created);
    socket = created;
    return created;
  };

  return {
    state: readonly(state),
    status: readonly(status),
    get,
    connect(token) {
      const s = get();
      s.auth = deps.auth(token);
      // A live or retrying connection still carries the old handshake: start over with the new one.
      if (s.connected || s.active) s.disconnect();
      state.set('connecting');
      status.set('connecting');
      s.connect();
    },
    disconnect() {
      if (!socket) return;
      socket.disconnect();
      state.set('idle');
      status.set('off');
    },
  };
}

// The service tells a suspended account's clients; the root view then shows the banned screen.
export function bindChatEvents(socket: Socket): void {
  bindChatPushes(socket, {
    'auth:banned': (p) => bannedInfo.set({ reason: textOrNull(p.reason) }),
  });
}

const chat = createRealtimeChannel({
  url: chatBaseUrl,
  factory: io,
  auth: (token) => ({ token, deviceId: getDeviceId() }),
  bind: bindChatEvents,
});

const voice = createRealtimeChannel({
  url: voiceBaseUrl,
  factory: io,
  auth: (token) => ({ token }),
});

export const connectionState = chat.state;
export const connectionStatus = chat.status;
export const voiceConnectionState = voice.state;

export const getSocket = chat.get;
export const connectSocket = chat.connect;
export const disconnectSocket = chat.disconnect;
export const getVoiceSocket = voice.get;
export const connectVoiceSocket = voice.connect;
export const disconnectVoiceSocket = voice.disconnect;

// A request on the chat socket; before the connection opens it waits for it.
export const emitAck = ((event: string, payload?: unknown, timeoutMs = ACK_TIMEOUT_MS) =>
  ackRequest(chat.get(), event, payload, timeoutMs, { waitForConnection: true, details: true })) as ChatEmitAck;

// A request on the voice socket: emitted at once (the library holds it until connected), one timer.
export const voiceEmitAck = ((event: string, payload?: unknown, timeoutMs = ACK_TIMEOUT_MS) =>
  ackRequest(voice.get(), event, payload, timeoutMs, { waitForConnection: false, details: false })) as VoiceEmitAck;
