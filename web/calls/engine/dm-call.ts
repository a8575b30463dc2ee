// One-to-one calls: placing, ringing, answering, declining and ending a call with one other
// user, on a two-person session of the forwarding unit. The caller logs the call once; the
// service holds the record the log is written from.
import { get, readonly } from 'svelte/store';
import type { ChatLink } from '$core/api/request';
import { idOf, isRecord, textOrNull } from '$core/api/payload';
import type { PushHandlers, VoicePushes } from '$core/api/protocol';
import { reportError } from '$core/report-error';
import { accountWritable, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { dangerToast, isRefusal, mediaLostToast, type EngineDeps } from './engine-deps';
import { createMediaSession } from './media-session';
import { createSessionControls } from './session-controls';

// The "call:incoming" payload as it came.
export interface IncomingCall {
  callerId: number;
  callerName: string;
  callerDisplayName: string | null;
  callerAvatar: string | null;
}

export interface ActiveCall {
  peerId: number;
  peerName: string;
  peerAvatar: string | null;
  // When the call was placed or answered (ms since the epoch).
  startedAt: number;
  // The callee took the call (from the start for the callee).
  answered: boolean;
  // Answered, and the connection reached "connected", at least once.
  connected: boolean;
  muted: boolean;
  deafened: boolean;
  peerMuted: boolean;
  peerDeafened: boolean;
}

export const DM_CALL_SHARE = { width: 1280, height: 720, frameRate: 30, maxBitrate: 2_500_000 };

export interface DmCallDeps extends EngineDeps {
  chat: Pick<ChatLink, 'emitAck'>;
  injectLocalMessage: (key: string, message: { id: number } & Record<string, unknown>) => void;
  callSounds: { callStart: () => void; callEnd: () => void };
}

function incomingCallOf(payload: VoicePushes['call:incoming']): IncomingCall | null {
  const callerId = idOf(payload.callerId);
  const callerName = textOrNull(payload.callerName);
  if (callerId === null || callerName === null) return null;
  return {
    callerId,
    callerName,
    callerDisplayName: textOrNull(payload.callerDisplayName),
    callerAvatar: textOrNull(payload.callerAvatar),
  };
}

export function createDmCall(deps: DmCallDeps) {
  const incoming = accountWritable<IncomingCall | null>(null);
  const active = accountWritable<ActiveCall | null>(null);
  let role: 'caller' | 'callee' | null = null;
  let connectedAt = 0;
  let logged = false;
  // The placing whose call is the current one: a late refusal of an earlier one leaves nothing.
  let placings = 0;
  let currentPlacing = 0;

  const media = createMediaSession(
    {
      tag: '[voice]',
      audio: { single: 'kavro-remote-audio' },
      share: DM_CALL_SHARE,
      shareEvent: 'call:screen-share',
      videoMarksSharing: true,
      remoteUser: () => get(active)?.peerId ?? 0,
      onConnectionState,
      onMediaLost: () => endUnconnectable(),
    },
    deps,
  );

  // There is no ICE restart: a path that fails ends the call.
  function onConnectionState(state: RTCPeerConnectionState): void {
    if (state === 'failed') return endUnconnectable();
    if (state === 'connected') markConnected();
  }

  function endUnconnectable(): void {
    const call = get(active);
    if (!call) return;
    mediaLostToast(call.connected);
    endCall();
  }

  // The caller's path to the unit is up while the callee's phone still rings: the call is
  // connected only once it is answered too.
  function markConnected(): void {
    const call = get(active);
    if (!call?.answered || !get(media.mediaConnected)) return;
    if (connectedAt === 0) connectedAt = deps.now();
    if (call.connected) return;
    active.set({ ...call, connected: true });
    deps.callSounds.callStart();
  }

  function newCall(peerId: number, peerName: string, peerAvatar: string | null, answered: boolean): ActiveCall {
    return {
      peerId,
      peerName,
      peerAvatar,
      startedAt: deps.now(),
      answered,
      connected: false,
      muted: false,
      deafened: false,
      peerMuted: false,
      peerDeafened: false,
    };
  }

  // Once per call, by its caller. The service answers with the log it wrote itself.
  function logDmCall(): void {
    const call = get(active);
    if (role !== 'caller' || logged || !call) return;
    logged = true;
    const connected = connectedAt > 0;
    const duration = connected ? Math.max(0, Math.round((deps.now() - connectedAt) / 1000)) : 0;
    const { peerId } = call;
    deps.chat
      .emitAck('call:log', { kind: 'dm', peerId, status: connected ? 'ended' : 'missed', duration })
      .then((ack) => {
        const message = ack?.message;
        if (isRecord(message) && idOf(message.id) !== null) {
          deps.injectLocalMessage(`dm:${peerId}`, message as { id: number } & Record<string, unknown>);
        }
      })
      .catch(() => undefined);
  }

  // The common end of every call. Only a call of this engine had a media session: the end of a
  // call that only rang sends no "sfu:leave", which would end the session of a voice channel or
  // group call the user is in meanwhile.
  function teardownCall(): void {
    const hadCall = get(active) !== null;
    if (hadCall) deps.emit('sfu:leave', {});
    media.close();
    active.set(null);
    role = null;
    connectedAt = 0;
    currentPlacing = 0;
    if (hadCall) deps.callSounds.callEnd();
  }

  async function initiateCall(recipientId: number, recipientName: string, recipientAvatar: string | null = null) {
    if (get(active)?.peerId === recipientId) return true;
    if (get(incoming)) {
      dangerToast(translate('toasts.alreadyInCall'));
      return false;
    }
    if (!(await deps.callSwitch.confirmCallSwitch(recipientName))) return false;
    let initiated = false;
    try {
      await media.acquireMicrophone();
      role = 'caller';
      connectedAt = 0;
      logged = false;
      active.set(newCall(recipientId, recipientName, recipientAvatar, false));
      const placing = ++placings;
      currentPlacing = placing;
      // It rings until the service ends it: no time-out.
      deps.emitAck('call:initiate', { recipientId }, Number.POSITIVE_INFINITY).catch((error: unknown) => {
        if (!isRefusal(error) || currentPlacing !== placing) return;
        dangerToast(error.message);
        teardownCall();
      });
      initiated = true;
      media.connect();
      return true;
    } catch (error) {
      // The callee must not go on ringing for a call given up here.
      if (initiated) deps.emit('call:end', { targetId: recipientId });
      teardownCall();
      reportError(error, 'toasts.callStartFailed');
      return false;
    }
  }

  async function acceptIncomingCall(): Promise<boolean> {
    const ringing = get(incoming);
    if (!ringing) return false;
    const name = ringing.callerDisplayName || ringing.callerName;
    if (!(await deps.callSwitch.confirmCallSwitch(name))) return false;
    // It may have been cancelled or replaced while the dialog was open.
    if (get(incoming) !== ringing) return false;
    let answered = false;
    try {
      await media.acquireMicrophone();
      if (get(incoming) !== ringing) {
        media.close();
        return false;
      }
      role = 'callee';
      connectedAt = 0;
      logged = false;
      deps.emit('call:answer', { callerId: ringing.callerId });
      answered = true;
      active.set(newCall(ringing.callerId, name, ringing.callerAvatar, true));
      incoming.set(null);
      media.connect();
      deps.callSounds.callStart();
      return true;
    } catch (error) {
      reportError(error, 'toasts.callAcceptFailed');
      if (answered) {
        // Answered already: the caller must hear that it is over.
        deps.emit('call:end', { targetId: ringing.callerId });
        teardownCall();
        incoming.set(null);
      } else {
        declineIncomingCall();
      }
      return false;
    }
  }

  function declineIncomingCall(): void {
    const ringing = get(incoming);
    if (!ringing) return;
    deps.emit('call:decline', { callerId: ringing.callerId });
    incoming.set(null);
  }

  function endCall(): void {
    const call = get(active);
    if (!call) return;
    logDmCall();
    deps.emit('call:end', { targetId: call.peerId });
    teardownCall();
  }

  // What ends a call from the other side, or from the service.
  function endedByPeer(toast: () => void, log: boolean): void {
    const hadCall = get(active) !== null;
    if (log) logDmCall();
    incoming.set(null);
    teardownCall();
    // Only a call that was running here: an echo of the own hang-up, or a call that only rang,
    // says nothing.
    if (hadCall) toast();
  }

  const handlers: PushHandlers<VoicePushes> = {
    'call:incoming': (p) => {
      const call = incomingCallOf(p);
      if (!call) return;
      // Busy: the new caller hears a decline at once, and nothing rings.
      if (get(active) || get(incoming)) {
        deps.emit('call:decline', { callerId: call.callerId });
        return;
      }
      incoming.set(call);
    },
    'call:answered': () => {
      const call = get(active);
      if (role !== 'caller' || !call || call.answered) return;
      active.set({ ...call, answered: true });
      markConnected();
    },
    'call:ended': () => endedByPeer(() => toasts.push({ kind: 'success', message: translate('toasts.callEnded') }), true),
    'call:declined': () => endedByPeer(() => dangerToast(translate('toasts.callRejected')), true),
    'call:error': (p) => {
      const text = textOrNull(p.error) || translate('toasts.callError');
      incoming.set(null);
      teardownCall();
      dangerToast(text);
    },
    'call:peer-state': (p) => {
      const call = get(active);
      if (call) active.set({ ...call, peerMuted: p.muted === true, peerDeafened: p.deafened === true });
    },
    'call:screen-share': (p) => {
      const userId = idOf(p.userId);
      if (userId !== null && typeof p.sharing === 'boolean') media.remoteShareState(userId, p.sharing);
    },
  };

  const controls = createSessionControls({
    media,
    session: active,
    muteEvent: 'call:mute-state',
    emit: deps.emit,
    pushes: deps.pushes,
    handlers,
  });

  // The one-to-one call is looked up first when another call asks to take over.
  deps.callSwitch.register({ currentName: () => get(active)?.peerName ?? null, end: endCall }, true);

  return {
    incomingCall: readonly(incoming),
    activeCall: readonly(active),
    dmScreenStreams: media.screenStreams,
    dmScreenSharingUsers: media.sharingUsers,
    isDmSharingScreen: media.sharingLocal,
    initiateCall,
    acceptIncomingCall,
    declineIncomingCall,
    endCall,
    toggleMute: controls.toggleMute,
    toggleDeafen: controls.toggleDeafen,
    startDmScreenShare: controls.startScreenShare,
    stopDmScreenShare: controls.stopScreenShare,
    toggleDmScreenShare: controls.toggleScreenShare,
    bindCallEvents: controls.bindEvents,
  };
}

export type DmCall = ReturnType<typeof createDmCall>;
