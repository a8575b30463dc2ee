// Voice channels of servers: joining and leaving, mute and deafen, screen sharing, and the
// occupants of every voice channel the client has asked about or heard of.
import { derived, get, readonly } from 'svelte/store';
import { idOf, isRecord, recordsWithId, toId } from '$core/api/payload';
import type { PushHandlers, VoicePushes } from '$core/api/protocol';
import type { VoiceOccupant } from '$core/records';
import { failureText } from '$core/report-error';
import { accountWritable, type IdMap } from '$core/stores';
import { translate } from '../../i18n';
import { createCallSession } from './call-session';
import { dangerToast, type EngineDeps } from './engine-deps';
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
  const usersByChannel = accountWritable<IdMap<VoiceOccupant[]>>({});
  const { active, media, join, leave: leaveVoiceChannel } = createCallSession<VoiceChannelSession>(
    {
      media: {
        tag: '[voice-channel]',
        audio: { prefix: 'kavro-vc-audio-' },
        share: VOICE_CHANNEL_SHARE,
        shareEvent: 'voice:screen-share',
        videoMarksSharing: false,
      },
      leaveEvent: 'voice:leave',
      joinFailedKey: 'toasts.voiceJoinFailed',
      name: (session) => session.channelName,
    },
    deps,
  );

  const activeVoiceUsers = derived([active, usersByChannel], ([session, map]): VoiceOccupant[] =>
    session ? (map[session.channelId] ?? []) : [],
  );

  async function joinVoiceChannel(channelId: number, serverId: number, channelName: string): Promise<boolean> {
    if (get(active)?.channelId === channelId) return true;
    return join(
      channelName,
      () => ({ channelId, serverId, channelName, joinedAt: deps.now(), muted: false, deafened: false }),
      () => deps.emitAck('voice:join', { channelId, serverId }),
    );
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
