// A session's one peer connection to the forwarding unit: negotiation (the client offers its own
// tracks and always yields to an offer of the unit), the queue of candidates that come before a
// remote description, and the watch on the media path, which ends the session when it does not
// come up or does not come back.
import { readonly, writable } from 'svelte/store';
import { isRecord, textOrNull, type Payload } from '$core/api/payload';
import type { MediaSessionConfig, MediaSessionDeps } from './media-session';

// How long a session may go without a connected media path.
export const MEDIA_CONNECT_MS = 15_000;

export type UnitLinkConfig = Pick<MediaSessionConfig, 'onConnectionState' | 'onMediaLost'>;

export type UnitLinkDeps = Pick<MediaSessionDeps, 'emit' | 'rtcConfiguration' | 'createPeerConnection' | 'after'>;

// What the link takes from the rest of its session.
export interface UnitLinkSession {
  warn: (what: string, error?: unknown) => void;
  // The connection's remote tracks, and their end with it.
  onTrack: (event: RTCTrackEvent) => void;
  detachTracks: () => void;
}

const isDescriptionType = (value: unknown): value is 'offer' | 'answer' => value === 'offer' || value === 'answer';

export function createUnitLink(config: UnitLinkConfig, deps: UnitLinkDeps, session: UnitLinkSession) {
  const mediaConnected = writable(false);
  let pc: RTCPeerConnection | null = null;
  let iceQueue: RTCIceCandidateInit[] = [];
  let everConnected = false;
  let cancelConnectWatch: (() => void) | null = null;

  function unwatchConnection(): void {
    cancelConnectWatch?.();
    cancelConnectWatch = null;
  }

  // Armed while the media path is not up: at the start, and when it is lost.
  function watchConnection(connection: RTCPeerConnection): void {
    if (cancelConnectWatch) return;
    cancelConnectWatch = deps.after(MEDIA_CONNECT_MS, () => {
      cancelConnectWatch = null;
      if (pc !== connection) return;
      session.warn(everConnected ? 'media lost' : 'media never connected');
      config.onMediaLost(everConnected);
    });
  }

  function onConnectionState(connection: RTCPeerConnection): void {
    const state = connection.connectionState;
    if (state === 'connected') {
      unwatchConnection();
      everConnected = true;
      mediaConnected.set(true);
    } else if (state === 'failed' || state === 'disconnected') {
      mediaConnected.set(false);
      watchConnection(connection);
    }
    if (config.onConnectionState) return config.onConnectionState(state);
    if (state !== 'failed') return;
    session.warn('pc connection failed');
    // The restart raises negotiation again, so a fresh offer with new credentials follows.
    connection.restartIce();
  }

  function close(): void {
    const connection = pc;
    pc = null;
    unwatchConnection();
    everConnected = false;
    mediaConnected.set(false);
    session.detachTracks();
    if (connection) {
      connection.onicecandidate = null;
      connection.onnegotiationneeded = null;
      connection.ontrack = null;
      connection.onconnectionstatechange = null;
      try {
        connection.close();
      } catch {
        // Already closed.
      }
    }
    iceQueue = [];
  }

  // Adds the stream's tracks, which raises the first negotiation.
  function open(stream: MediaStream): void {
    close();
    const connection = deps.createPeerConnection(deps.rtcConfiguration());
    pc = connection;
    connection.onicecandidate = (event) => {
      if (event.candidate) deps.emit('sfu:ice', { candidate: event.candidate.toJSON() });
    };
    connection.onnegotiationneeded = async () => {
      if (pc !== connection) return;
      try {
        await connection.setLocalDescription();
        const local = connection.localDescription;
        if (local && pc === connection) deps.emit('sfu:offer', { type: local.type, sdp: local.sdp });
      } catch (error) {
        session.warn('negotiationneeded failed', error);
      }
    };
    connection.ontrack = session.onTrack;
    connection.onconnectionstatechange = () => onConnectionState(connection);
    watchConnection(connection);
    for (const track of stream.getTracks()) connection.addTrack(track, stream);
  }

  async function drainIceQueue(connection: RTCPeerConnection): Promise<void> {
    const queued = iceQueue;
    iceQueue = [];
    for (const candidate of queued) {
      try {
        await connection.addIceCandidate(candidate);
      } catch (error) {
        session.warn('addIceCandidate (drain) failed', error);
      }
    }
  }

  // An offer of the unit is applied even while an own offer is pending: the webview rolls the
  // own one back, and the client is always the side that yields.
  async function handleRemoteDescription(payload: Payload): Promise<void> {
    const connection = pc;
    const sdp = textOrNull(payload.sdp);
    if (!connection || !isDescriptionType(payload.type) || sdp === null) return;
    const type = payload.type;
    try {
      await connection.setRemoteDescription({ type, sdp });
      await drainIceQueue(connection);
      if (type === 'offer') {
        await connection.setLocalDescription();
        const local = connection.localDescription;
        if (local && pc === connection) deps.emit('sfu:answer', { type: 'answer', sdp: local.sdp });
      }
    } catch (error) {
      session.warn('handleRemoteDescription failed', error);
    }
  }

  async function handleRemoteIce(payload: Payload): Promise<void> {
    const connection = pc;
    if (!connection || !isRecord(payload.candidate)) return;
    const candidate = payload.candidate as RTCIceCandidateInit;
    if (!connection.remoteDescription) {
      iceQueue.push(candidate);
      return;
    }
    try {
      await connection.addIceCandidate(candidate);
    } catch (error) {
      session.warn('addIceCandidate failed', error);
    }
  }

  return {
    // The media path is up (the connection is "connected").
    mediaConnected: readonly(mediaConnected),
    connection: () => pc,
    open,
    close,
    handleRemoteDescription,
    handleRemoteIce,
  };
}

export type UnitLink = ReturnType<typeof createUnitLink>;
