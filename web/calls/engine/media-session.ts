// What every call engine does the same way with its one peer connection to the forwarding unit:
// the published microphone, the link to the unit, the remote media, the own screen share, and a
// clean close. Each engine has its own session; nothing of it is shared between engines.
import type { MicPipeline } from '../mic/mic-pipeline';
import { translate } from '../../i18n';
import { toasts } from '$core/stores';
import { createRemoteMedia } from './remote-media';
import { createScreenCapture, stopTracks } from './screen-capture';
import { createUnitLink } from './unit-link';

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
  // The media did not connect within MEDIA_CONNECT_MS (unit-link.ts) of the start, or did not
  // come back that long after it was lost: the engine tells the user and ends its session.
  onMediaLost: (everConnected: boolean) => void;
}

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

export function createMediaSession(config: MediaSessionConfig, deps: MediaSessionDeps) {
  let pipeline: MicPipeline | null = null;
  let published: MediaStream | null = null;

  const warn = (what: string, error?: unknown): void => console.warn(`${config.tag} ${what}`, error ?? '');
  const remote = createRemoteMedia(config, deps);
  const link = createUnitLink(config, deps, { warn, onTrack: remote.onTrack, detachTracks: remote.detachTracks });
  const screen = createScreenCapture(config, deps, { warn, connection: link.connection });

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

  return {
    screenStreams: remote.screenStreams,
    sharingUsers: remote.sharingUsers,
    sharingLocal: screen.sharingLocal,
    // The media path is up (the connection is "connected").
    mediaConnected: link.mediaConnected,
    publishedStream: () => published,
    acquireMicrophone,
    // The connection with the published microphone, which starts the first offer, and the own
    // speaking monitor.
    connect(): void {
      if (!published) throw new Error('no microphone');
      link.open(published);
      const me = deps.myId();
      if (me > 0) remote.monitorLocal(me, published);
    },
    setMicEnabled(enabled: boolean): void {
      for (const track of published?.getAudioTracks() ?? []) track.enabled = enabled;
    },
    setDeafened: remote.setDeafened,
    handleRemoteDescription: link.handleRemoteDescription,
    handleRemoteIce: link.handleRemoteIce,
    startScreenShare: screen.startScreenShare,
    stopScreenCapture: screen.stopScreenCapture,
    dropParticipant: remote.dropParticipant,
    remoteShareState: remote.remoteShareState,
    // The end of the session: the share stops without a word, then everything else goes.
    close(): void {
      screen.stopScreenCapture(false);
      link.close();
      releaseMicrophone();
      remote.clear();
    },
  };
}

export type MediaSession = ReturnType<typeof createMediaSession>;
