// Which live events become a notification, and what it says: pure functions of the event and of
// what the client holds, so that the rules read (and are tested) as a table.
import { idOf, isRecord, textOrNull, type Payload } from '$core/api/payload';
import type { ChatPushes } from '$core/api/protocol';
import type { Channel, ChatTarget, Conversation, FriendRow, User } from '$core/records';
import type { IdMap } from '$core/stores';

// What to show and how to open it. `key` throttles: one notification per key at a time.
export interface NotificationRequest {
  key: string;
  title: string;
  body: string;
  // Play the message sound (default true).
  beep?: boolean;
  // What a click on the desktop notification opens.
  opens: NotificationTarget;
}

export type NotificationTarget =
  | { kind: 'dm'; userId: number }
  | { kind: 'channel'; serverId: number | null; channelId: number }
  | { kind: 'friends' };

// What the client holds that the rules read.
export interface NotificationContext {
  me: User | null;
  friends: readonly FriendRow[];
  conversations: readonly Conversation[];
  activeChat: ChatTarget | null;
  activeServerId: number | null;
  activeChannelId: number | null;
  channelsByServer: IdMap<Channel[]>;
  focused: boolean;
}

export const MAX_BODY = 140;

// Longer than 140 UTF-16 units: the first 137 and "...".
export function cutBody(text: string): string {
  return text.length > MAX_BODY ? `${text.slice(0, MAX_BODY - 3)}...` : text;
}

// A substring test on the lower-cased content, so a longer word that begins with a mention
// counts too.
export function mentionsMe(content: string, me: Pick<User, 'username' | 'display_name'> | null): boolean {
  if (!me) return false;
  const text = content.toLowerCase();
  const marks = ['@everyone', '@here', `@${me.username.toLowerCase()}`];
  if (me.display_name) marks.push(`@${me.display_name.toLowerCase()}`);
  return marks.some((mark) => text.includes(mark));
}

export function senderDisplayName(senderId: number, ctx: Pick<NotificationContext, 'friends' | 'conversations'>) {
  const friend = ctx.friends.find((f) => f.id === senderId);
  if (friend) return friend.display_name || friend.username;
  const dm = ctx.conversations.find((c) => c.type === 'dm' && c.other_user_id === senderId);
  if (dm?.type === 'dm') return dm.display_name || dm.username;
  return `Kullanıcı #${senderId}`;
}

export function channelNotificationLabel(
  channelId: number,
  serverId: number | null,
  ctx: Pick<NotificationContext, 'activeServerId' | 'channelsByServer'>,
): string {
  const server = serverId ?? ctx.activeServerId;
  const channel = server === null ? undefined : ctx.channelsByServer[server]?.find((c) => c.id === channelId);
  return channel ? channel.name : `kanal #${channelId}`;
}

const messageOf = (payload: Payload): Payload | null => (isRecord(payload.message) ? payload.message : null);

// A chat message's text as a notification says it: trimmed, or what it carries instead.
function chatMessageBody(message: Payload): string {
  const text = (textOrNull(message.content) ?? '').trim();
  return cutBody(text || (message.has_media === true ? '[medya]' : 'Yeni mesaj'));
}

// "message:received": a direct message of someone else, unless it is a call log or the chat is
// open in a focused window.
export function directMessageNotification(
  payload: ChatPushes['message:received'],
  ctx: NotificationContext,
): NotificationRequest | null {
  const message = messageOf(payload);
  const senderId = idOf(payload.senderId);
  if (!message || senderId === null || message.call_meta) return null;
  if (senderId === ctx.me?.id) return null;
  // Open means shown now: the last opened chat is not shown while a server is.
  const shown = ctx.activeServerId === null && ctx.activeChat?.kind === 'dm' && ctx.activeChat.userId === senderId;
  if (ctx.focused && shown) return null;
  return {
    key: `dm:${senderId}`,
    title: senderDisplayName(senderId, ctx),
    body: chatMessageBody(message),
    opens: { kind: 'dm', userId: senderId },
  };
}

// Who a channel message is from, or null when it is the user's own. A bot's or a webhook's
// message has no member as its sender: it names its author itself.
function channelSenderName(
  payload: ChatPushes['channel:message:received'],
  message: Payload,
  ctx: NotificationContext,
): string | null {
  if (idOf(message.bot_id) !== null || idOf(message.webhook_id) !== null) {
    return textOrNull(message.sender_display_name) || textOrNull(message.sender_username) || 'Bot';
  }
  const senderId = idOf(payload.senderId) ?? idOf(message.sender_id);
  if (senderId === null || senderId === ctx.me?.id) return null;
  return senderDisplayName(senderId, ctx);
}

// "channel:message:received": only a message that mentions the user, unless its channel is open
// in a focused window.
export function channelMessageNotification(
  payload: ChatPushes['channel:message:received'],
  ctx: NotificationContext,
): NotificationRequest | null {
  const message = messageOf(payload);
  const channelId = idOf(payload.channelId);
  if (!message || channelId === null) return null;
  const sender = channelSenderName(payload, message, ctx);
  if (sender === null) return null;
  const content = textOrNull(message.content) ?? '';
  if (!mentionsMe(content, ctx.me)) return null;
  if (ctx.focused && ctx.activeChannelId === channelId) return null;
  const serverId = idOf(payload.serverId);
  return {
    key: `ch:${channelId}`,
    title: `${sender} • #${channelNotificationLabel(channelId, serverId, ctx)}`,
    body: cutBody(content),
    opens: { kind: 'channel', serverId: serverId ?? ctx.activeServerId, channelId },
  };
}

// "friend:request:received": always.
export function friendRequestNotification(payload: ChatPushes['friend:request:received']): NotificationRequest {
  const from = isRecord(payload.from) ? payload.from : {};
  const name = textOrNull(from.display_name) || textOrNull(from.username) || 'Bir kullanıcı';
  return {
    key: `friend:${name}`,
    title: 'Arkadaşlik isteği',
    body: `${name} sana arkadaşlik isteği gönderdi.`,
    opens: { kind: 'friends' },
  };
}

// A call that starts to ring: the ringtone announces it, not the message sound. A click opens
// the chat with the caller, where the overlay answers it.
export function incomingCallNotification(call: { callerId: number; callerName: string }): NotificationRequest {
  return {
    key: `call:${call.callerId}`,
    title: 'Gelen arama',
    body: `${call.callerName} seni arıyor.`,
    beep: false,
    opens: { kind: 'dm', userId: call.callerId },
  };
}
