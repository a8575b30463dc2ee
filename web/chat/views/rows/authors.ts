// Who wrote a message, as its row shows them: the signed-in user, a friend, a group member or a
// server member, a bot or a webhook. An author nobody knows shows "?".
import type { ChannelMessage, FriendRow, GroupMemberSummary, Message, ServerMember, User } from '$core/records';
import { resolveDisplayName, type NicknameMap } from '$kit/people/display-name';

export type AuthorKind = 'user' | 'bot' | 'webhook';

export interface RowAuthor {
  id: number;
  name: string;
  username: string;
  avatarUrl: string | null;
  kind: AuthorKind;
}

const UNKNOWN = '?';
// The fixed stand-in for the signed-in user's missing name.
const SELF_FALLBACK = 'siz';

export const myId = (me: Pick<User, 'id'> | null): number => (me ? Number(me.id) : 0);

export function isFromMe(message: Pick<Message, 'sender_id'>, me: number): boolean {
  return me > 0 && Number(message.sender_id) === me;
}

function selfAuthor(me: User): RowAuthor {
  return {
    id: Number(me.id),
    name: me.display_name || me.username || SELF_FALLBACK,
    username: me.username || SELF_FALLBACK,
    avatarUrl: me.avatar_url,
    kind: 'user',
  };
}

function unknownAuthor(id: number): RowAuthor {
  return { id, name: UNKNOWN, username: UNKNOWN, avatarUrl: null, kind: 'user' };
}

export interface ConversationPeople {
  me: User | null;
  kind: 'dm' | 'group';
  // The partner of a direct chat; 0 in a group.
  otherUserId: number;
  // Who the partner is when they are no friend: the conversation's row, or the profile the view
  // loaded for them.
  partner?: GroupMemberSummary | null;
  friends: readonly FriendRow[];
  // The loaded members of the open group.
  members: readonly GroupMemberSummary[];
  nicknames: NicknameMap;
}

function personAuthor(person: GroupMemberSummary, nicknames: NicknameMap): RowAuthor {
  return {
    id: Number(person.id),
    name: resolveDisplayName(nicknames, person, person.username),
    username: person.username,
    avatarUrl: person.avatar_url,
    kind: 'user',
  };
}

// In a direct chat every message that is not mine is the partner's.
export function conversationAuthor(message: Message, people: ConversationPeople): RowAuthor {
  const me = myId(people.me);
  if (people.me && isFromMe(message, me)) return selfAuthor(people.me);
  const id = people.kind === 'group' ? Number(message.sender_id) : people.otherUserId;
  const partner = people.partner ? [people.partner] : [];
  const source = people.kind === 'group' ? people.members : [...people.friends, ...partner];
  const found = source.find((p) => Number(p.id) === id);
  return found ? personAuthor(found, people.nicknames) : unknownAuthor(id);
}

// The name over a quoted message: whoever sent it, wherever they are known.
export function conversationReplyName(target: Message, people: ConversationPeople): string {
  const me = myId(people.me);
  if (people.me && isFromMe(target, me)) return selfAuthor(people.me).name;
  const id = Number(target.sender_id);
  const known = [...people.members, ...people.friends, ...(people.partner ? [people.partner] : [])];
  const person = known.find((p) => Number(p.id) === id);
  return person ? resolveDisplayName(people.nicknames, person, person.username) : UNKNOWN;
}

export function channelAuthorKind(message: Pick<ChannelMessage, 'webhook_id' | 'bot_id'>): AuthorKind {
  if (message.webhook_id !== null && message.webhook_id !== undefined) return 'webhook';
  if (message.bot_id !== null && message.bot_id !== undefined) return 'bot';
  return 'user';
}

// A bot or webhook message is never mine, whatever sender id it carries.
export function isMyChannelMessage(message: ChannelMessage, me: number): boolean {
  return channelAuthorKind(message) === 'user' && isFromMe(message, me);
}

export interface ChannelPeople {
  // The members of the active server.
  members: readonly ServerMember[];
  nicknames: NicknameMap;
}

export function channelAuthor(message: ChannelMessage, people: ChannelPeople): RowAuthor {
  const kind = channelAuthorKind(message);
  const id = Number(message.sender_id);
  const member = kind === 'user' ? people.members.find((m) => Number(m.id) === id) : undefined;
  const base =
    member?.display_name ||
    member?.username ||
    message.sender_display_name ||
    message.sender_username ||
    (kind === 'webhook' ? 'Webhook' : kind === 'bot' ? 'Bot' : UNKNOWN);
  const username = member?.username || message.sender_username || base;
  const name =
    kind === 'user'
      ? resolveDisplayName(
          people.nicknames,
          {
            id,
            display_name: member?.display_name || message.sender_display_name,
            username: member?.username || message.sender_username,
          },
          base,
        )
      : base;
  return { id, name, username, avatarUrl: member?.avatar_url || message.sender_avatar_url || null, kind };
}

export function channelReplyName(target: ChannelMessage, people: ChannelPeople): string {
  if (channelAuthorKind(target) !== 'user') return target.sender_display_name || target.sender_username || UNKNOWN;
  return channelAuthor(target, people).name;
}
