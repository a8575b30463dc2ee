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
  let socket: Socket | null = null;

  const get = (): Socket => {
    if (socket) return socket;
    const created = deps.factory(deps.url, SOCKET_OPTIONS);
    created.on('connect', () => state.set('connected'));
    created.on('disconnect', () => state.set('reconnecting'));
    created.on('connect_error', () => state.set('error'));
    created.io.on('reconnect_attempt', () => state.set('reconnecting'));
    deps.bind?.(created);
    socket = created;
    return created;
  };

  return {
    state: readonly(state),
    get,
    connect(token) {
      const s = get();
      s.auth = deps.auth(token);
      // A live or retrying connection still carries the old handshake: start over with the new one.
      if (s.connected || s.active) s.disconnect();
      state.set('connecting');
      s.connect();
    },
    disconnect() {
      if (!socket) return;
      socket.disconnect();
      state.set('idle');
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
