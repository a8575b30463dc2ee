// Shared records as the chat service sends them and the stores hold them, with only what a test
// changes given: the signed-in user, messages, conversation rows, servers and channels.
import type { Channel, Conversation, Message, Server, User } from '../records';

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

export const server = (id: number, extra: Partial<Server> = {}): Server => ({
  id,
  name: `S${id}`,
  owner_id: 1,
  icon_url: null,
  banner_url: null,
  vanity_code: null,
  permission_bits: '0',
  ...extra,
});

export const channel = (id: number, type: Channel['type'] = 'text', extra: Partial<Channel> = {}): Channel => ({
  id,
  type,
  name: `c${id}`,
  topic: null,
  slowmode_seconds: 0,
  nsfw: false,
  user_limit: 0,
  category_id: null,
  ...extra,
});
