// Group calls of group chats: the call of a group is joined (or started) from its chat, and its
// participants come with the join's answer and the service's pushes.
import { get, readonly } from 'svelte/store';
import type { ChatLink } from '$core/api/request';
import { idOf, isRecord, recordsWithId } from '$core/api/payload';
import type { PushHandlers, VoicePushes } from '$core/api/protocol';
import type { Conversation, VoiceOccupant } from '$core/records';
import { withoutKeys } from '$core/store-maps';
import { accountWritable, type IdMap } from '$core/stores';
import { translate } from '../../i18n';
import { createCallSession } from './call-session';
import type { EngineDeps } from './engine-deps';
import { createSessionControls } from './session-controls';

export interface GroupCallSession {
  groupId: number;
  joinedAt: number;
  muted: boolean;
  deafened: boolean;
}

export const GROUP_CALL_SHARE = { width: 1280, height: 720, frameRate: 30, maxBitrate: 2_500_000 };

export interface GroupCallDeps extends EngineDeps {
  chat: Pick<ChatLink, 'emitAck'>;
  conversations: () => readonly Conversation[];
  injectLocalMessage: (key: string, message: { id: number } & Record<string, unknown>) => void;
}

export function createGroupCall(deps: GroupCallDeps) {
  const participants = accountWritable<IdMap<VoiceOccupant[]>>({});
  const { active, media, join, leave: leaveGroupCall } = createCallSession<GroupCallSession>(
    {
      media: {
        tag: '[group-call]',
        audio: { prefix: 'kavro-gc-audio-' },
        share: GROUP_CALL_SHARE,
        shareEvent: 'group:call:screen-share',
        videoMarksSharing: true,
      },
      leaveEvent: 'group:call:leave',
      joinFailedKey: 'toasts.callJoinFailed',
      name: (session) => groupName(session.groupId),
    },
    deps,
  );

  function groupName(groupId: number): string {
    const row = deps.conversations().find((c) => c.type === 'group' && c.id === groupId);
    return row?.type === 'group' && row.name ? row.name : translate('voice.groupCall');
  }

  // Only the member whose join started the call logs it.
  function logGroupCallStart(groupId: number): void {
    deps.chat
      .emitAck('call:log', { kind: 'group', groupId, status: 'started', duration: 0 })
      .then((ack) => {
        const message = ack?.message;
        if (isRecord(message) && idOf(message.id) !== null) {
          deps.injectLocalMessage(`group:${groupId}`, message as { id: number } & Record<string, unknown>);
        }
      })
      .catch(() => undefined);
  }

  async function joinGroupCall(groupId: number): Promise<boolean> {
    if (get(active)?.groupId === groupId) return true;
    return join(
      groupName(groupId),
      () => ({ groupId, joinedAt: deps.now(), muted: false, deafened: false }),
      () => deps.emitAck('group:call:join', { groupId }),
      (ack) => {
        if (ack?.created === true) logGroupCallStart(groupId);
        if (Array.isArray(ack?.participants)) {
          const list = recordsWithId<VoiceOccupant>(ack.participants);
          participants.update((map) => ({ ...map, [groupId]: list }));
        }
      },
    );
  }

  const handlers: PushHandlers<VoicePushes> = {
    'group:call:user-joined': (p) => {
      const groupId = idOf(p.groupId);
      const [user] = recordsWithId<VoiceOccupant>([p.user]);
      if (groupId === null || !user) return;
      participants.update((map) => {
        const list = map[groupId] ?? [];
        return list.some((u) => u.id === user.id) ? map : { ...map, [groupId]: [...list, user] };
      });
    },
    'group:call:user-left': (p) => {
      const groupId = idOf(p.groupId);
      const userId = idOf(p.userId);
      if (userId === null) return;
      media.dropParticipant(userId);
      if (groupId === null || !get(participants)[groupId]) return;
      participants.update((map) => ({ ...map, [groupId]: map[groupId].filter((u) => u.id !== userId) }));
    },
    'group:call:ended': (p) => {
      const groupId = idOf(p.groupId);
      if (groupId === null) return;
      if (get(active)?.groupId === groupId) leaveGroupCall();
      participants.update((map) => withoutKeys(map, [groupId]));
    },
    'group:call:started': () => undefined,
    'group:call:participants': (p) => {
      const groupId = idOf(p.groupId);
      if (groupId === null) return;
      participants.update((map) => ({ ...map, [groupId]: recordsWithId<VoiceOccupant>(p.participants) }));
    },
    'group:call:screen-share': (p) => {
      const userId = idOf(p.userId);
      if (userId !== null && typeof p.sharing === 'boolean') media.remoteShareState(userId, p.sharing);
    },
  };

  const controls = createSessionControls({
    media,
    session: active,
    muteEvent: 'group:call:mute-state',
    emit: deps.emit,
    pushes: deps.pushes,
    handlers,
  });

  return {
    activeGroupCall: readonly(active),
    groupCallParticipants: readonly(participants),
    groupScreenStreams: media.screenStreams,
    groupScreenSharingUsers: media.sharingUsers,
    isGroupSharingScreen: media.sharingLocal,
    groupMediaConnected: media.mediaConnected,
    groupName,
    joinGroupCall,
    leaveGroupCall,
    toggleGroupCallMute: controls.toggleMute,
    toggleGroupCallDeafen: controls.toggleDeafen,
    startGroupScreenShare: controls.startScreenShare,
    stopGroupScreenShare: controls.stopScreenShare,
    toggleGroupScreenShare: controls.toggleScreenShare,
    bindGroupCallEvents: controls.bindEvents,
  };
}

export type GroupCall = ReturnType<typeof createGroupCall>;
