// Fixtures of the messaging tests: a signed-in user, messages as the service sends them and
// as the stores hold them, conversation rows, and a service wired to a fake chat socket.
import type { Conversation, Message, User } from '$core/records';
import { resetAccountStores, toasts, user } from '$core/stores';
import { createMessaging, type Messaging } from '../messaging/messages.service';
import { createSendRate, type SendRate } from '../messaging/send-rate';
import { ackSocket, type AckSocket } from '$core/testing/ack-socket';

export const ME = 1;

export const me: User = {
  id: ME,
  username: 'me',
  display_name: 'Me',
  avatar_url: null,
  banner_url: null,
  about: null,
  status: 'online',
  custom_status: null,
  activity: null,
  activities: [],
  badges: [],
};

export const at = (second: number): string => new Date(Date.UTC(2030, 0, 1, 0, 0, second)).toISOString();

export function raw(id: number, senderId: number, content = `m${id}`): { id: number } & Record<string, unknown> {
  return { id, sender_id: senderId, content, created_at: at(id % 60) };
}

export function stored(id: number, senderId: number, content = `m${id}`, extra: Partial<Message> = {}): Message {
  return {
    id,
    sender_id: senderId,
    content,
    created_at: at(id % 60),
    media: [],
    has_media: false,
    reply_to_id: null,
    edited_at: null,
    reactions: null,
    ...extra,
  };
}

export const dmRow = (otherUserId: number, second: number | null = null): Conversation => ({
  type: 'dm',
  id: 100 + otherUserId,
  other_user_id: otherUserId,
  username: `u${otherUserId}`,
  display_name: null,
  avatar_url: null,
  last_message_at: second === null ? null : at(second),
});

export const groupRow = (id: number, second: number | null = null): Conversation => ({
  type: 'group',
  id,
  name: `g${id}`,
  creator_id: ME,
  icon_url: null,
  created_at: at(0),
  last_message_at: second === null ? null : at(second),
});

export interface MessagingFixture {
  chat: AckSocket;
  messaging: Messaging;
  rate: SendRate;
}

export function messagingFixture(): MessagingFixture {
  resetAccountStores();
  toasts.clear();
  user.set(me);
  const chat = ackSocket();
  const rate = createSendRate({ now: () => Date.now() });
  const messaging = createMessaging({ emitAck: chat.emitAck, handleRateLimitError: rate.handleRateLimitError });
  return { chat, messaging, rate };
}
