// Desktop notifications and the sounds that go with them: direct messages, mentions in server
// channels, friend requests and incoming calls, under the user's mute, do-not-disturb, streamer
// mode, the window's focus and the chat that is open. Group chats raise none.
import { get, type Readable } from 'svelte/store';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import type { Channel, ChatTarget, Conversation, FriendRow, User } from '$core/records';
import type { IdMap } from '$core/stores';
import {
  channelMessageNotification,
  directMessageNotification,
  friendRequestNotification,
  incomingCallNotification,
  type NotificationContext,
  type NotificationRequest,
  type NotificationTarget,
} from './notification-rules';
import type { Sounds } from '$core/sounds';

export const notificationThrottleMs = 1_500;

// The page's notification facility: the browser's, or inside the desktop host the host's, which
// takes its place in the page.
export interface NotificationFacility {
  granted: () => boolean | Promise<boolean>;
  request: () => Promise<string>;
  show: (title: string, body: string, onClick: () => void) => void;
}

// Whether the window has the user's attention; returns the removers of its listeners.
export type FocusTracker = (onChange: (focused: boolean) => void) => () => void;

export interface NotificationDeps {
  sounds: Pick<Sounds, 'playSound' | 'startRingtone' | 'preloadSounds'>;
  notificationsMuted: Readable<boolean>;
  hideNotifications: Readable<boolean>;
  incomingCall: Readable<{ callerId: number; callerName: string } | null>;
  stores: {
    user: Readable<User | null>;
    friends: Readable<readonly FriendRow[]>;
    conversations: Readable<readonly Conversation[]>;
    activeChat: Readable<ChatTarget | null>;
    activeServerId: Readable<number | null>;
    activeChannelId: Readable<number | null>;
    channelsByServer: Readable<IdMap<Channel[]>>;
  };
  facility: NotificationFacility;
  trackFocus: FocusTracker;
  // Brings the window forward and opens what a clicked notification is about.
  open: (target: NotificationTarget) => void;
  now: () => number;
}

export function createNotifications(deps: NotificationDeps) {
  let granted = false;
  let focused = true;
  const lastByKey = new Map<string, number>();
  let stopRingtone: (() => void) | null = null;
  let bound = false;
  let stopFocus: (() => void) | null = null;

  const isDnd = (): boolean => get(deps.stores.user)?.status === 'dnd';
  const silenced = (): boolean => get(deps.notificationsMuted) || isDnd();

  function context(): NotificationContext {
    const { stores } = deps;
    return {
      me: get(stores.user),
      friends: get(stores.friends),
      conversations: get(stores.conversations),
      activeChat: get(stores.activeChat),
      activeServerId: get(stores.activeServerId),
      activeChannelId: get(stores.activeChannelId),
      channelsByServer: get(stores.channelsByServer),
      focused,
    };
  }

  // A grant, once seen, holds for the page; a refusal is asked again next time.
  async function ensureNotificationPermission(): Promise<boolean> {
    if (granted) return true;
    try {
      if (await deps.facility.granted()) return (granted = true);
      granted = (await deps.facility.request()) === 'granted';
      return granted;
    } catch {
      return false;
    }
  }

  async function notify(request: NotificationRequest): Promise<void> {
    if (silenced()) return;
    const now = deps.now();
    const last = lastByKey.get(request.key);
    if (last !== undefined && now - last < notificationThrottleMs) return;
    lastByKey.set(request.key, now);
    if (request.beep !== false) void deps.sounds.playSound('message');
    // A focused window gets the sound, not the pop-up.
    if (focused || get(deps.hideNotifications)) return;
    if (!(await ensureNotificationPermission())) return;
    try {
      deps.facility.show(request.title, request.body, () => deps.open(request.opens));
    } catch (error) {
      console.error('[notifications] sendNotification failed:', error);
    }
  }

  // Muting, or streamer mode's "mute sounds", stops a ringing tone in the sounds themselves.
  function stopRinging(): void {
    stopRingtone?.();
    stopRingtone = null;
  }

  function onIncomingCall(call: { callerId: number; callerName: string } | null): void {
    if (!call) return stopRinging();
    if (!stopRingtone && !silenced()) stopRingtone = deps.sounds.startRingtone();
    void notify(incomingCallNotification(call));
  }

  function trackWindowFocus(): void {
    stopFocus?.();
    focused = true;
    stopFocus = deps.trackFocus((now) => {
      focused = now;
    });
  }

  async function initNotifications(): Promise<void> {
    trackWindowFocus();
    deps.sounds.preloadSounds();
    await ensureNotificationPermission();
  }

  // At most once per page; a second call gets a function that does nothing.
  function bindNotificationEvents(socket: PushSocket): () => void {
    if (bound) return () => undefined;
    bound = true;
    const unbindPushes = bindChatPushes(socket, {
      'message:received': (p) => {
        const request = directMessageNotification(p, context());
        if (request) void notify(request);
      },
      'channel:message:received': (p) => {
        const request = channelMessageNotification(p, context());
        if (request) void notify(request);
      },
      'friend:request:received': (p) => void notify(friendRequestNotification(p)),
    });
    const unsubscribe = deps.incomingCall.subscribe(onIncomingCall);
    return () => {
      unbindPushes();
      unsubscribe();
      stopRinging();
      stopFocus?.();
      stopFocus = null;
      bound = false;
    };
  }

  return { initNotifications, bindNotificationEvents, notify };
}

export type Notifications = ReturnType<typeof createNotifications>;
