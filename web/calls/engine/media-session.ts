// What every call engine does the same way with its one peer connection to the forwarding unit:
// the published microphone, negotiation (the client offers its own tracks and always yields to
// an offer of the unit), the queue of candidates that come before a remote description, the
// remote tracks by user id (the id of the track's first stream), the screen share, and a clean
// close. Each engine has its own session; nothing of it is shared between engines.
import { get, readonly, writable } from 'svelte/store';
import { isRecord, textOrNull, type Payload } from '$core/api/payload';
import type { MicPipeline } from '../mic/mic-pipeline';
import { translate } from '../../i18n';
import { toasts } from '$core/stores';

export interface ShareQuality {
  width: number;
  height: number;
  frameRate: number;
  maxBitrate: number;
}

export interface MediaSessionConfig {
  // "[voice-channel]", "[group-call]", "[voice]"
  tag: string;
  // One audio element per remote user, its id the prefix and the user id; or the page's one
  // element (one-to-one calls), kept between calls with its source cleared.
  audio: { prefix: string } | { single: string };
  share: ShareQuality;
  shareEvent: 'voice:screen-share' | 'group:call:screen-share' | 'call:screen-share';
  // Whether a remote video track itself marks its user as sharing (group and one-to-one calls).
  videoMarksSharing: boolean;
  // One-to-one calls: every remote track is the peer's (0 without one), whatever its stream says.
  remoteUser?: () => number;
  // Replaces the ICE restart on a failed path: the one-to-one call's own rules.
  onConnectionState?: (state: RTCPeerConnectionState) => void;
  // The media did not connect within MEDIA_CONNECT_MS of the start, or did not come back that
  // long after it was lost: the engine tells the user and ends its session.
  onMediaLost: (everConnected: boolean) => void;
}

// How long a session may go without a connected media path.
export const MEDIA_CONNECT_MS = 15_000;

// The voice socket as an engine uses it: plain emits whose failure is ignored.
export type VoiceEmit = (event: string, payload: unknown) => void;

export interface MediaSessionDeps {
  emit: VoiceEmit;
  rtcConfiguration: () => RTCConfiguration;
  createPeerConnection: (configuration: RTCConfiguration) => RTCPeerConnection;
  captureMicrophone: () => Promise<MediaStream>;
  createMicPipeline: (capture: MediaStream) => Promise<MicPipeline>;
  getDisplayMedia: (constraints: DisplayMediaStreamOptions) => Promise<MediaStream>;
  // The page's speaking detection, which every engine shares: each stops only the monitors it
  // started.
  speaking: {
    monitorLocalSpeaking: (id: number, stream: MediaStream, local?: boolean) => void;
    monitorRemoteSpeaking: (id: number, receiver: RTCRtpReceiver) => void;
    stopSpeakingMonitor: (id: number) => void;
  };
  // Runs `run` once after `ms`, unless the returned cancel runs first.
  after: (ms: number, run: () => void) => () => void;
  myId: () => number;
  sounds: { screenShareStart: () => void; screenShareStop: () => void };
  document: Document;
}

function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

const isDescriptionType = (value: unknown): value is 'offer' | 'answer' => value === 'offer' || value === 'answer';

export function createMediaSession(config: MediaSessionConfig, deps: MediaSessionDeps) {
  const screenStreams = writable<ReadonlyMap<number, MediaStream>>(new Map());
  const sharingUsers = writable<ReadonlySet<number>>(new Set());
  const sharingLocal = writable(false);
  const mediaConnected = writable(false);

  let pc: RTCPeerConnection | null = null;
  let pipeline: MicPipeline | null = null;
  let published: MediaStream | null = null;
  let capture: MediaStream | null = null;
  let screenSender: RTCRtpSender | null = null;
  // The display capture being asked for: a second press waits for it instead of asking again.
  let capturing: Promise<boolean> | null = null;
  let iceQueue: RTCIceCandidateInit[] = [];
  let deafened = false;
  let everConnected = false;
  let cancelConnectWatch: (() => void) | null = null;
  const audioElements = new Map<number, HTMLAudioElement>();
  // The speaking monitors this session started.
  const monitored = new Set<number>();
  // The listeners on each remote track, with the user they were added for. The unit may hand a
  // track's section to another user: the track's old listeners go before new ones are added.
  const trackListeners = new Map<MediaStreamTrack, { userId: number; controller: AbortController }>();

  const warn = (what: string, error?: unknown): void => console.warn(`${config.tag} ${what}`, error ?? '');

  function setScreenStream(userId: number, stream: MediaStream): void {
    const next = new Map(get(screenStreams));
    next.set(userId, stream);
    screenStreams.set(next);
  }

  // Only while it still holds `stream`, or whatever it holds without one.
  function removeScreenStream(userId: number, stream?: MediaStream): void {
    const current = get(screenStreams);
    const held = current.get(userId);
    if (!held || (stream && held !== stream)) return;
    const next = new Map(current);
    next.delete(userId);
    screenStreams.set(next);
  }

  function setSharing(userId: number, on: boolean): boolean {
    const current = get(sharingUsers);
    const was = current.has(userId);
    if (was !== on) {
      const next = new Set(current);
      if (on) next.add(userId);
      else next.delete(userId);
      sharingUsers.set(next);
    }
    return was;
  }

  async function acquireMicrophone(): Promise<MediaStream> {
    if (published?.getAudioTracks().some((t) => t.readyState === 'live')) return published;
    let raw: MediaStream;
    try {
      raw = await deps.captureMicrophone();
    } catch (error) {
      toasts.push({ kind: 'danger', message: translate('toasts.micDenied') });
      throw error;
    }
    pipeline = await deps.createMicPipeline(raw);
    published = pipeline.stream;
    return published;
  }

  function releaseMicrophone(): void {
    pipeline?.stop();
    stopTracks(published);
    pipeline = null;
    published = null;
  }

  const singleAudio = 'single' in config.audio ? config.audio.single : null;

  function removeRemoteAudio(userId: number): void {
    const element = audioElements.get(userId);
    if (!element) return;
    element.srcObject = null;
    if (singleAudio) return;
    element.remove();
    audioElements.delete(userId);
  }

  // Created on first use; the single element stays in the map (and the page) for good.
  function audioElementFor(userId: number): HTMLAudioElement {
    const key = singleAudio ? 0 : userId;
    const existing = audioElements.get(key);
    if (existing) return existing;
    const element = deps.document.createElement('audio');
    element.id = singleAudio ?? `${'prefix' in config.audio ? config.audio.prefix : ''}${userId}`;
    element.autoplay = true;
    element.setAttribute('playsinline', '');
    element.hidden = true;
    deps.document.body.append(element);
    audioElements.set(key, element);
    return element;
  }

  function stopMonitor(userId: number): void {
    if (monitored.delete(userId)) deps.speaking.stopSpeakingMonitor(userId);
  }

  // The signal of `track`'s listeners for `userId`, ending those it had before.
  function listenersOf(track: MediaStreamTrack, userId: number): AbortSignal {
    trackListeners.get(track)?.controller.abort();
    const controller = new AbortController();
    trackListeners.set(track, { userId, controller });
    return controller.signal;
  }

  function dropListeners(which: (userId: number) => boolean): void {
    for (const [track, { userId, controller }] of trackListeners) {
      if (!which(userId)) continue;
      controller.abort();
      trackListeners.delete(track);
    }
  }

  function attachRemoteAudio(userId: number, stream: MediaStream, track: MediaStreamTrack, receiver: RTCRtpReceiver) {
    const element = audioElementFor(userId);
    element.muted = deafened;
    element.srcObject = stream;
    void element.play()?.catch(() => undefined);
    if (userId > 0) {
      deps.speaking.monitorRemoteSpeaking(userId, receiver);
      monitored.add(userId);
    }
    const signal = listenersOf(track, userId);
    if (!singleAudio) track.addEventListener('ended', () => removeRemoteAudio(userId), { signal });
  }

  function attachRemoteVideo(userId: number, stream: MediaStream, track: MediaStreamTrack): void {
    setScreenStream(userId, stream);
    const signal = listenersOf(track, userId);
    if (!config.videoMarksSharing) {
      track.addEventListener('ended', () => removeScreenStream(userId, stream), { signal });
      return;
    }
    setSharing(userId, true);
    const hide = (): void => removeScreenStream(userId, stream);
    track.addEventListener('mute', hide, { signal });
    track.addEventListener('ended', hide, { signal });
    track.addEventListener(
      'unmute',
      () => {
        setScreenStream(userId, stream);
        setSharing(userId, true);
      },
      { signal },
    );
  }

  function onTrack(event: RTCTrackEvent): void {
    if (config.remoteUser) {
      const userId = config.remoteUser();
      const stream = event.streams[0] ?? new MediaStream([event.track]);
      if (event.track.kind === 'audio') attachRemoteAudio(userId, stream, event.track, event.receiver);
      else if (event.track.kind === 'video' && userId > 0) attachRemoteVideo(userId, stream, event.track);
      return;
    }
    const stream = event.streams[0];
    const userId = stream ? Number(stream.id) : Number.NaN;
    if (!stream || stream.id.trim() === '' || !Number.isFinite(userId) || userId <= 0) return;
    if (event.track.kind === 'audio') attachRemoteAudio(userId, stream, event.track, event.receiver);
    else if (event.track.kind === 'video') attachRemoteVideo(userId, stream, event.track);
  }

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
      warn(everConnected ? 'media lost' : 'media never connected');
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
    warn('pc connection failed');
    // The restart raises negotiation again, so a fresh offer with new credentials follows.
    connection.restartIce();
  }

  function closePeerConnection(): void {
    const connection = pc;
    pc = null;
    unwatchConnection();
    everConnected = false;
    mediaConnected.set(false);
    dropListeners(() => true);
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
    for (const userId of [...audioElements.keys()]) removeRemoteAudio(userId);
    iceQueue = [];
  }

  // Adds the published microphone, which raises the first negotiation.
  function createPeerConnection(stream: MediaStream): void {
    closePeerConnection();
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
        warn('negotiationneeded failed', error);
      }
    };
    connection.ontrack = onTrack;
    connection.onconnectionstatechange = () => onConnectionState(connection);
    watchConnection(connection);
    for (const track of stream.getTracks()) connection.addTrack(track, stream);
    const me = deps.myId();
    if (me > 0) {
      deps.speaking.monitorLocalSpeaking(me, stream, true);
      monitored.add(me);
    }
  }

  async function drainIceQueue(connection: RTCPeerConnection): Promise<void> {
    const queued = iceQueue;
    iceQueue = [];
    for (const candidate of queued) {
      try {
        await connection.addIceCandidate(candidate);
      } catch (error) {
        warn('addIceCandidate (drain) failed', error);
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
      warn('handleRemoteDescription failed', error);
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
      warn('addIceCandidate failed', error);
    }
  }

  function stopScreenCapture(announce: boolean): void {
    stopTracks(capture);
    capture = null;
    if (screenSender && pc) {
      try {
        pc.removeTrack(screenSender);
      } catch {
        // The connection is closing.
      }
    }
    screenSender = null;
    sharingLocal.set(false);
    if (announce) {
      deps.emit(config.shareEvent, { sharing: false });
      deps.sounds.screenShareStop();
    }
  }

  // One capture at a time: a press while the webview still asks for one gets that one's result.
  function startScreenShare(): Promise<boolean> {
    if (get(sharingLocal)) return Promise.resolve(true);
    if (!pc) return Promise.resolve(false);
    capturing ??= captureScreen(pc).finally(() => (capturing = null));
    return capturing;
  }

  async function captureScreen(connection: RTCPeerConnection): Promise<boolean> {
    const { width, height, frameRate, maxBitrate } = config.share;
    let display: MediaStream;
    try {
      display = await deps.getDisplayMedia({
        video: { width: { ideal: width }, height: { ideal: height }, frameRate: { ideal: frameRate, max: frameRate } },
        audio: false,
      });
    } catch {
      return false; // refused or cancelled
    }
    const track = display.getVideoTracks()[0];
    // The session may have ended, or another begun, while the webview asked.
    if (!track || pc !== connection) {
      stopTracks(display);
      return false;
    }
    capture = display;
    // The user stopped it in the webview's own control.
    track.addEventListener('ended', () => {
      if (capture === display) stopScreenCapture(true);
    });
    try {
      screenSender = connection.addTrack(track, display);
    } catch (error) {
      warn('addTrack screen failed', error);
      stopTracks(display);
      capture = null;
      return false;
    }
    try {
      const parameters = screenSender.getParameters();
      const encoding = parameters.encodings?.[0] ?? {};
      parameters.encodings = [{ ...encoding, maxBitrate, maxFramerate: frameRate }];
      await screenSender.setParameters(parameters);
    } catch {
      // The webview keeps its own encoding.
    }
    sharingLocal.set(true);
    deps.emit(config.shareEvent, { sharing: true });
    deps.sounds.screenShareStart();
    return true;
  }

  // "…user-left": everything of that user goes.
  function dropParticipant(userId: number): void {
    removeRemoteAudio(userId);
    stopMonitor(userId);
    dropListeners((owner) => owner === userId);
    removeScreenStream(userId);
    setSharing(userId, false);
  }

  // A remote user's share state as the service reports it; sounds only on a real change.
  function remoteShareState(userId: number, sharing: boolean): void {
    const was = setSharing(userId, sharing);
    if (!sharing) removeScreenStream(userId);
    if (!was && sharing) deps.sounds.screenShareStart();
    if (was && !sharing) deps.sounds.screenShareStop();
  }

  return {
    screenStreams: readonly(screenStreams),
    sharingUsers: readonly(sharingUsers),
    sharingLocal: readonly(sharingLocal),
    // The media path is up (the connection is "connected").
    mediaConnected: readonly(mediaConnected),
    hasConnection: () => pc !== null,
    publishedStream: () => published,
    acquireMicrophone,
    // The connection with the published microphone, which starts the first offer, and the own
    // speaking monitor.
    connect(): void {
      if (!published) throw new Error('no microphone');
      createPeerConnection(published);
    },
    setMicEnabled(enabled: boolean): void {
      for (const track of published?.getAudioTracks() ?? []) track.enabled = enabled;
    },
    setDeafened(on: boolean): void {
      deafened = on;
      for (const element of audioElements.values()) element.muted = on;
    },
    handleRemoteDescription,
    handleRemoteIce,
    startScreenShare,
    stopScreenCapture,
    dropParticipant,
    remoteShareState,
    // The end of the session: the share stops without a word, then everything else goes.
    close(): void {
      stopScreenCapture(false);
      closePeerConnection();
      releaseMicrophone();
      for (const userId of monitored) deps.speaking.stopSpeakingMonitor(userId);
      monitored.clear();
      screenStreams.set(new Map());
      sharingUsers.set(new Set());
      deafened = false;
    },
  };
}

export type MediaSession = ReturnType<typeof createMediaSession>;
