// What the main view runs while it is shown: every area's live-event handlers, both sockets,
// and on every connection of the chat socket the reload of everything loaded so far, since what
// was pushed while it was down never arrived. The chat socket is reused across sign-ins, so
// whatever this binds must come off again when the view goes.
import type { Socket } from 'socket.io-client';
import { connectSocket, connectVoiceSocket, disconnectVoiceSocket, getSocket } from '$core/api/sockets';
import {
  bindChannelMessageEvents,
  bindGroupEvents,
  bindMessagingEvents,
  channelMessaging,
  gifs,
  groupService,
  messaging,
  typing,
} from '../chat';
import { bindActivityEvents, bindFriendEvents, bindUserEvents, friendService, spotify } from '../users';
import { bindServerEvents, memberService, serverService } from '../servers';
import { startActivityPolling, stopActivityPolling } from '../desktop';
import { bindE2eeEvents, e2ee, e2eeTimeline } from '../e2ee';
import { dmCall, groupCall, routeCallMessages, sessionEnd, voiceChannel, voicePrefs } from '../calls';
import { notifications } from '../notifications';
import { serverBots } from '../bots';

export interface MainViewParts {
  chatSocket: () => Pick<Socket, 'on' | 'off'>;
  // In binding order; each binds to the socket it needs and returns its unbind.
  binders: readonly (() => () => void)[];
  // Bound once per page and never unbound.
  initOnce: readonly (() => void)[];
  // Run side by side, none awaited, on every connect.
  reloads: readonly (() => Promise<unknown>)[];
  connect: (token: string) => void;
  // Sharing the user's activity, inside the desktop host only.
  startActivities: () => void;
  stopActivities: () => void;
  // Every call ends before the voice socket goes.
  leaveCalls: () => void;
  disconnectVoice: () => void;
}

export const mainViewParts: MainViewParts = {
  chatSocket: getSocket,
  binders: [
    () => bindFriendEvents(getSocket()),
    () => bindMessagingEvents(getSocket()),
    () => bindServerEvents(getSocket()),
    () => bindChannelMessageEvents(getSocket()),
    () => bindUserEvents(getSocket()),
    dmCall.bindCallEvents,
    voiceChannel.bindChannelVoiceEvents,
    () => {
      const unbind = notifications.bindNotificationEvents(getSocket());
      void notifications.initNotifications();
      return unbind;
    },
    () => bindGroupEvents(getSocket()),
    groupCall.bindGroupCallEvents,
    sessionEnd.bindSessionEndEvents,
    () => bindActivityEvents(getSocket()),
    bindE2eeEvents,
    serverBots.bindServerBots,
    () => {
      void spotify.initSpotifyStatus();
      return spotify.stopSpotifyStatus;
    },
  ],
  initOnce: [
    () => routeCallMessages(messaging.injectLocalMessage),
    typing.initTypingEvents,
    voicePrefs.applyVoicePrefs,
    () => void e2ee.initE2ee().catch((error: unknown) => console.warn('[e2ee] init failed', error)),
  ],
  reloads: [
    friendService.refreshFriends,
    friendService.refreshFriendRequests,
    messaging.refreshConversations,
    serverService.refreshServers,
    serverService.reloadLoadedChannels,
    messaging.refreshLoadedChats,
    channelMessaging.refreshLoadedChannelMessages,
    memberService.reloadLoadedMembers,
    groupService.reloadLoadedGroupMembers,
    serverBots.reloadLoadedServerBots,
    // The list also brings back the invites that arrived while this device was away.
    e2ee.refreshE2eeConversations,
    e2eeTimeline.refreshAll,
    gifs.refreshGifFavorites,
  ],
  connect: (token) => {
    connectSocket(token);
    connectVoiceSocket(token);
  },
  startActivities: startActivityPolling,
  stopActivities: stopActivityPolling,
  leaveCalls: () => {
    voiceChannel.leaveVoiceChannel();
    groupCall.leaveGroupCall();
  },
  disconnectVoice: disconnectVoiceSocket,
};

// Returns the stop, which undoes the start; without a token nothing is bound or connected.
export function startMainView(token: string | null, parts: MainViewParts = mainViewParts): () => void {
  if (!token) return () => {};
  const socket = parts.chatSocket();
  const unbinds = parts.binders.map((bind) => bind());
  for (const init of parts.initOnce) init();
  const reloadAll = (): void => {
    for (const reload of parts.reloads) {
      reload().catch((error: unknown) => console.warn('[main] a reload failed:', error));
    }
  };
  socket.on('connect', reloadAll);
  parts.connect(token);
  parts.startActivities();

  return () => {
    for (const unbind of unbinds) unbind();
    parts.stopActivities();
    try {
      socket.off('connect', reloadAll);
    } catch {
      // A socket that refuses is dropped with the page.
    }
    parts.leaveCalls();
    parts.disconnectVoice();
  };
}
