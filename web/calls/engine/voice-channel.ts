// Voice channels of servers: joining and leaving, mute and deafen, screen sharing, and the
// occupants of every voice channel the client has asked about or heard of.
import { derived, get, readonly } from 'svelte/store';
import { idOf, isRecord, recordsWithId, toId } from '$core/api/payload';
import type { PushHandlers, VoicePushes } from '$core/api/protocol';
import type { VoiceOccupant } from '$core/records';
import { failureText, reportError } from '$core/report-error';
import { accountWritable, type IdMap } from '$core/stores';
import { translate } from '../../i18n';
import { dangerToast, isRefusal, mediaLostToast, type EngineDeps } from './engine-deps';
import { createMediaSession } from './media-session';
import { createSessionControls } from './session-controls';

export interface VoiceChannelSession {
  channelId: number;
  serverId: number;
  channelName: string;
  joinedAt: number;
  muted: boolean;
  deafened: boolean;
}

export const VOICE_CHANNEL_SHARE = { width: 1920, height: 1080, frameRate: 60, maxBitrate: 8_000_000 };

export function createVoiceChannel(deps: EngineDeps) {
  const active = accountWritable<VoiceChannelSession | null>(null);
  const usersByChannel = accountWritable<IdMap<VoiceOccupant[]>>({});
  const media = createMediaSession(
    {
      tag: '[voice-channel]',
      audio: { prefix: 'kavro-vc-audio-' },
      share: VOICE_CHANNEL_SHARE,
      shareEvent: 'voice:screen-share',
      videoMarksSharing: false,
      onMediaLost: (everConnected) => {
        mediaLostToast(everConnected);
        leaveVoiceChannel();
      },
    },
    deps,
  );
  // The join whose session is the current one: a late refusal of an earlier join leaves nothing.
  let joins = 0;
  let currentJoin = 0;

  const activeVoiceUsers = derived([active, usersByChannel], ([session, map]): VoiceOccupant[] =>
    session ? (map[session.channelId] ?? []) : [],
  );

  function leaveVoiceChannel(): void {
    if (!get(active)) return;
    deps.emit('voice:leave', {});
    deps.emit('sfu:leave', {});
    media.close();
    currentJoin = 0;
    active.set(null);
  }

  async function joinVoiceChannel(channelId: number, serverId: number, channelName: string): Promise<boolean> {
    if (get(active)?.channelId === channelId) return true;
    if (!(await deps.callSwitch.confirmCallSwitch(channelName))) return false;
    try {
      await media.acquireMicrophone();
      active.set({ channelId, serverId, channelName, joinedAt: deps.now(), muted: false, deafened: false });
      const join = ++joins;
      currentJoin = join;
      deps.emitAck('voice:join', { channelId, serverId }).catch((error: unknown) => {
        if (!isRefusal(error) || currentJoin !== join) return;
        dangerToast(error.message);
        leaveVoiceChannel();
      });
      media.connect();
      return true;
    } catch (error) {
      media.close();
      currentJoin = 0;
      active.set(null);
      reportError(error, 'toasts.voiceJoinFailed');
      return false;
    }
  }

  // Only a mute; lifting it is left to the user's own toggle.
  function serverMuted(muted: boolean): void {
    const session = get(active);
    if (!muted || !session || session.muted || !media.publishedStream()) return;
    media.setMicEnabled(false);
    active.set({ ...session, muted: true });
    dangerToast(translate('toasts.serverMuted'));
  }

  async function refreshServerVoiceUsers(serverId: number, channelIds: readonly number[]): Promise<void> {
    if (channelIds.length === 0) return;
    try {
      const ack = await deps.emitAck('voice:server-channel-users', { serverId, channelIds: [...channelIds] });
      const channels = isRecord(ack?.channels) ? ack.channels : {};
      usersByChannel.update((map) => {
        const next: Record<number, VoiceOccupant[]> = { ...map };
        for (const id of channelIds) delete next[id];
        for (const [key, list] of Object.entries(channels)) {
          const id = toId(key);
          if (id !== null) next[id] = recordsWithId<VoiceOccupant>(list);
        }
        return next;
      });
    } catch (error) {
      console.warn('[voice-channel] refreshServerVoiceUsers failed:', failureText(error));
    }
  }

  const handlers: PushHandlers<VoicePushes> = {
    'voice:channel-users': (p) => {
      const channelId = idOf(p.channelId);
      if (channelId === null) return;
      usersByChannel.update((map) => ({ ...map, [channelId]: recordsWithId<VoiceOccupant>(p.users) }));
    },
    'voice:user-joined': () => undefined,
    'voice:user-left': (p) => {
      const userId = idOf(p.userId);
      if (userId === null) return;
      media.dropParticipant(userId);
      const channelId = idOf(p.channelId);
      if (channelId === null || !get(usersByChannel)[channelId]) return;
      usersByChannel.update((map) => ({ ...map, [channelId]: map[channelId].filter((u) => u.id !== userId) }));
    },
    'voice:screen-share': (p) => {
      const userId = idOf(p.userId);
      if (userId !== null && typeof p.sharing === 'boolean') media.remoteShareState(userId, p.sharing);
    },
    'voice:server-muted': (p) => serverMuted(p.muted === true),
  };

  const controls = createSessionControls({
    media,
    session: active,
    muteEvent: 'voice:mute-state',
    emit: deps.emit,
    pushes: deps.pushes,
    handlers,
    shareWithoutSession: () => dangerToast(translate('toasts.voiceJoinFirst')),
  });

  deps.callSwitch.register({ currentName: () => get(active)?.channelName ?? null, end: leaveVoiceChannel });

  return {
    activeVoiceChannel: readonly(active),
    voiceChannelUsersByChannel: readonly(usersByChannel),
    activeVoiceUsers,
    remoteScreenStreams: media.screenStreams,
    screenSharingUsers: media.sharingUsers,
    isLocalSharingScreen: media.sharingLocal,
    voiceMediaConnected: media.mediaConnected,
    joinVoiceChannel,
    leaveVoiceChannel,
    toggleVoiceMute: controls.toggleMute,
    toggleVoiceDeafen: controls.toggleDeafen,
    refreshServerVoiceUsers,
    startScreenShare: controls.startScreenShare,
    stopScreenShare: controls.stopScreenShare,
    toggleScreenShare: controls.toggleScreenShare,
    bindChannelVoiceEvents: controls.bindEvents,
  };
}

export type VoiceChannel = ReturnType<typeof createVoiceChannel>;
