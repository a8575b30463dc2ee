// The page's notifications, on the page's stores, sounds and notification facility.
import { smHideNotifications } from '$core/shell/streamer-prefs';
import {
  activeChannelId,
  activeChat,
  activeServerId,
  channelsByServer,
  conversations,
  friends,
  user,
} from '$core/stores';
import { dmCall } from '../calls';
import { messaging } from '../chat';
import { serverService } from '../servers';
import type { NotificationTarget } from './notification-rules';
import { createNotifications } from './notifications';
import { notificationsMuted } from '$core/notification-prefs';
import { pageNotifications } from './page-notifications';
import { sounds } from '$core/sounds';
import { pageFocusTracker } from './window-focus';

// A clicked notification opens what it is about.
async function open(target: NotificationTarget): Promise<void> {
  switch (target.kind) {
    case 'dm':
      return messaging.openDM(target.userId);
    case 'channel':
      if (target.serverId !== null) await serverService.selectServer(target.serverId);
      return serverService.selectChannel(target.channelId);
    case 'friends':
      serverService.clearServerSelection();
      return messaging.closeChat();
  }
}

export const notifications = createNotifications({
  sounds,
  notificationsMuted,
  hideNotifications: smHideNotifications,
  incomingCall: dmCall.incomingCall,
  stores: { user, friends, conversations, activeChat, activeServerId, activeChannelId, channelsByServer },
  facility: pageNotifications,
  trackFocus: pageFocusTracker(window, document),
  open: (target) => void open(target).catch((error: unknown) => console.warn('[notifications] open failed:', error)),
  now: () => Date.now(),
});
