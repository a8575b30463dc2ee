// What the three engines do alike around their media session: the mute and deafen toggles that
// tell the service, the own screen share, the forwarding unit's negotiation pushes, and binding
// the engine's pushes once per page. Only the session store and the event names differ.
import { get, type Writable } from 'svelte/store';
import { bindPushes, type PushHandlers, type PushSocket, type VoicePushes } from '$core/api/protocol';
import type { MediaSession, VoiceEmit } from './media-session';

// The own state every session carries.
export interface OwnMediaState {
  muted: boolean;
  deafened: boolean;
}

export interface SessionControlsConfig<S extends OwnMediaState> {
  media: MediaSession;
  // The engine's session: null between sessions.
  session: Writable<S | null>;
  muteEvent: 'voice:mute-state' | 'group:call:mute-state' | 'call:mute-state';
  emit: VoiceEmit;
  // The engine's own pushes; the negotiation pushes are added to them.
  pushes: () => PushSocket;
  handlers: PushHandlers<VoicePushes>;
  // Starting a share without a session refuses; this says why, where the engine says so.
  shareWithoutSession?: () => void;
}

export function createSessionControls<S extends OwnMediaState>(config: SessionControlsConfig<S>) {
  const { media, session } = config;
  let bound = false;

  // Needs a published microphone.
  function toggleMute(): void {
    const current = get(session);
    if (!current || !media.publishedStream()) return;
    const muted = !current.muted;
    media.setMicEnabled(!muted);
    session.set({ ...current, muted });
    config.emit(config.muteEvent, { muted, deafened: current.deafened });
  }

  function toggleDeafen(): void {
    const current = get(session);
    if (!current) return;
    const deafened = !current.deafened;
    media.setDeafened(deafened);
    session.set({ ...current, deafened });
    config.emit(config.muteEvent, { muted: current.muted, deafened });
  }

  // True while sharing; false without a session or a connection, or when the pick is refused.
  async function startScreenShare(): Promise<boolean> {
    if (!get(session)) {
      config.shareWithoutSession?.();
      return false;
    }
    return media.startScreenShare();
  }

  function stopScreenShare(): void {
    if (get(media.sharingLocal)) media.stopScreenCapture(true);
  }

  async function toggleScreenShare(): Promise<boolean> {
    if (get(media.sharingLocal)) {
      stopScreenShare();
      return false;
    }
    return startScreenShare();
  }

  const handlers: PushHandlers<VoicePushes> = {
    ...config.handlers,
    'sfu:offer': (p) => void media.handleRemoteDescription(p),
    'sfu:answer': (p) => void media.handleRemoteDescription(p),
    'sfu:ice': (p) => void media.handleRemoteIce(p),
  };

  // Once per page: a second bind gets a function that does nothing.
  function bindEvents(): () => void {
    if (bound) return () => undefined;
    bound = true;
    const unbind = bindPushes<VoicePushes>(config.pushes(), handlers);
    return () => {
      unbind();
      bound = false;
    };
  }

  return { toggleMute, toggleDeafen, startScreenShare, stopScreenShare, toggleScreenShare, bindEvents };
}
