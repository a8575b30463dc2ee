// The page's call engines on the page's sockets, microphone and speaking detection.
import { derived, get, type Readable } from 'svelte/store';
import { chatLink } from '$core/api/chat-link';
import { rtcConfiguration } from '$core/api/service-config';
import { getVoiceSocket, voiceEmitAck } from '$core/api/sockets';
import { appController } from '$core/session/app-controller';
import { conversations, toasts, user } from '$core/stores';
import { sounds } from '$core/sounds';
import { callSwitch } from './engine/call-switch';
import { createDmCall } from './engine/dm-call';
import type { EngineDeps } from './engine/engine-deps';
import { createGroupCall } from './engine/group-call';
import { createVoiceChannel } from './engine/voice-channel';
import { createSessionEnd } from './session-end';
import { micPipelines } from './mic/mic-pipeline';
import { voiceActivity } from './speaking/voice-activity';
import { createVoicePrefs } from './voice-prefs';
import type { ActiveCall } from './engine/dm-call';
import type { StageCall, StageOccupant } from './views/call-stage-model';

const engineDeps: EngineDeps = {
  emit: (event, payload) => {
    try {
      getVoiceSocket().emit(event, payload);
    } catch {
      // A plain emit that fails is dropped.
    }
  },
  emitAck: voiceEmitAck,
  pushes: getVoiceSocket,
  rtcConfiguration,
  createPeerConnection: (configuration) => new RTCPeerConnection(configuration),
  captureMicrophone: micPipelines.captureMicrophone,
  createMicPipeline: micPipelines.createMicPipeline,
  getDisplayMedia: (constraints) => navigator.mediaDevices.getDisplayMedia(constraints),
  speaking: voiceActivity,
  after: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
  myId: () => get(user)?.id ?? 0,
  sounds: { screenShareStart: sounds.playScreenShareStart, screenShareStop: sounds.playScreenShareStop },
  document,
  callSwitch,
  now: () => Date.now(),
};

// A call's own rows in its chat (a missed call, a call that ended) go to the chat's timeline, which
// app hands in with routeCallMessages: calls knows no chat. Before that no call has run.
type LocalMessageSink = (key: string, message: { id: number } & Record<string, unknown>) => void;
let showLocalMessage: LocalMessageSink = () => {};
export function routeCallMessages(sink: LocalMessageSink): void {
  showLocalMessage = sink;
}
const injectLocalMessage: LocalMessageSink = (key, message) => showLocalMessage(key, message);

// The one-to-one engine registers first: the current call is looked up there first.
export const dmCall = createDmCall({
  ...engineDeps,
  chat: chatLink,
  injectLocalMessage,
  callSounds: { callStart: sounds.playCallStart, callEnd: sounds.playCallEnd },
});
export const voiceChannel = createVoiceChannel(engineDeps);
export const groupCall = createGroupCall({
  ...engineDeps,
  chat: chatLink,
  conversations: () => get(conversations),
  injectLocalMessage,
});

// The sessions the service ends, each left by its own engine.
export const sessionEnd = createSessionEnd({
  pushes: getVoiceSocket,
  channel: {
    current: () => get(voiceChannel.activeVoiceChannel)?.channelId ?? null,
    leave: voiceChannel.leaveVoiceChannel,
  },
  group: { current: () => get(groupCall.activeGroupCall)?.groupId ?? null, leave: groupCall.leaveGroupCall },
  direct: { current: () => get(dmCall.activeCall)?.peerId ?? null, leave: dmCall.endCall },
  warn: (message) => toasts.push({ kind: 'warning', message }),
});

// Sign-out ends every call, and refuses one that rings, before the account's stores go.
appController.onSignOut(() => {
  dmCall.declineIncomingCall();
  dmCall.endCall();
  voiceChannel.leaveVoiceChannel();
  groupCall.leaveGroupCall();
});

export const voicePrefs = createVoicePrefs({
  storage: () => localStorage,
  calls: [
    { session: dmCall.activeCall, toggleMute: dmCall.toggleMute, toggleDeafen: dmCall.toggleDeafen },
    {
      session: voiceChannel.activeVoiceChannel,
      toggleMute: voiceChannel.toggleVoiceMute,
      toggleDeafen: voiceChannel.toggleVoiceDeafen,
    },
    {
      session: groupCall.activeGroupCall,
      toggleMute: groupCall.toggleGroupCallMute,
      toggleDeafen: groupCall.toggleGroupCallDeafen,
    },
  ],
});

// A one-to-one call runs or rings: no other call may be started or joined from a chat.
export const callBusy: Readable<boolean> = derived(
  [dmCall.activeCall, dmCall.incomingCall],
  ([active, incoming]) => active !== null || incoming !== null,
);

// The one-to-one call as the stage reads it: the peer is its only other participant.
const dmStageCall: Readable<StageCall | null> = derived(
  [dmCall.activeCall, dmCall.dmScreenStreams, dmCall.isDmSharingScreen],
  ([call, streams, sharing]): StageCall | null =>
    call && {
      mode: 'dm',
      title: call.peerName,
      labelKey: call.connected ? 'voice.connected' : call.answered ? 'voice.connecting' : 'voice.ringing',
      occupants: [peerOccupant(call)],
      muted: call.muted,
      deafened: call.deafened,
      connecting: !call.connected,
      sharingLocal: sharing,
      streams,
      actions: {
        onMute: dmCall.toggleMute,
        onDeafen: dmCall.toggleDeafen,
        onShareScreen: () => void dmCall.toggleDmScreenShare(),
        onLeave: dmCall.endCall,
      },
    },
);

function peerOccupant(call: ActiveCall): StageOccupant {
  return {
    id: call.peerId,
    username: call.peerName,
    display_name: call.peerName,
    avatar_url: call.peerAvatar,
    is_muted: call.peerMuted,
    is_deafened: call.peerDeafened,
    is_server_muted: false,
  };
}

// The call the stage shows: the voice channel, else the one-to-one call, else the group call.
export const stageCall: Readable<StageCall | null> = derived(
  [
    voiceChannel.activeVoiceChannel,
    voiceChannel.activeVoiceUsers,
    voiceChannel.remoteScreenStreams,
    voiceChannel.isLocalSharingScreen,
    groupCall.activeGroupCall,
    groupCall.groupCallParticipants,
    groupCall.groupScreenStreams,
    groupCall.isGroupSharingScreen,
    conversations,
    dmStageCall,
  ],
  ([channel, occupants, streams, sharing, group, participants, groupStreams, groupSharing, , dm]): StageCall | null => {
    if (channel) {
      return {
        mode: 'channel',
        title: channel.channelName,
        labelKey: 'servers.channelVoice',
        occupants,
        muted: channel.muted,
        deafened: channel.deafened,
        connecting: false,
        sharingLocal: sharing,
        streams,
        actions: {
          onMute: voiceChannel.toggleVoiceMute,
          onDeafen: voiceChannel.toggleVoiceDeafen,
          onShareScreen: () => void voiceChannel.toggleScreenShare(),
          onLeave: voiceChannel.leaveVoiceChannel,
        },
      };
    }
    if (dm) return dm;
    if (group) {
      return {
        mode: 'group',
        title: groupCall.groupName(group.groupId),
        labelKey: 'voice.groupCall',
        occupants: participants[group.groupId] ?? [],
        muted: group.muted,
        deafened: group.deafened,
        connecting: false,
        sharingLocal: groupSharing,
        streams: groupStreams,
        actions: {
          onMute: groupCall.toggleGroupCallMute,
          onDeafen: groupCall.toggleGroupCallDeafen,
          onShareScreen: () => void groupCall.toggleGroupScreenShare(),
          onLeave: groupCall.leaveGroupCall,
        },
      };
    }
    return null;
  },
);
