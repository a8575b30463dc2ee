// What every row of the open conversation reads beside its own message: the people who may
// have written it, the mention lookup and the list that reply targets are found in. Derived
// once per change, not once per row.
import { derived, type Readable } from 'svelte/store';
import type { ChannelMessage, GroupMemberSummary, Message, ServerMember, User } from '$core/records';
import {
  activeChannelId,
  activeChat,
  activeServerId,
  channelMessages,
  chatKey,
  friends,
  groupMembersByGroup,
  messagesByChat,
  serverMembersByServer,
  user,
} from '$core/stores';
import { friendNicknames, resolveDisplayName, type NicknameMap } from '$kit/people/display-name';
import type { MentionLookup, MentionUser } from '../../content/mentions';
import { myId, type ChannelPeople, type ConversationPeople } from './authors';

const EMPTY: readonly never[] = [];

export const myUserId: Readable<number> = derived(user, myId);

export const conversationPeople: Readable<ConversationPeople> = derived(
  [user, activeChat, friends, groupMembersByGroup, friendNicknames],
  ([me, chat, friendRows, groups, nicknames]): ConversationPeople => ({
    me,
    kind: chat?.kind === 'group' ? 'group' : 'dm',
    otherUserId: chat?.kind === 'dm' ? chat.userId : 0,
    friends: friendRows,
    members: chat?.kind === 'group' ? (groups[chat.groupId] ?? EMPTY) : EMPTY,
    nicknames,
  }),
);

export const channelPeople: Readable<ChannelPeople> = derived(
  [activeServerId, serverMembersByServer, friendNicknames],
  ([serverId, members, nicknames]): ChannelPeople => ({
    members: serverId === null ? EMPTY : (members[serverId] ?? EMPTY),
    nicknames,
  }),
);

type Named = Pick<GroupMemberSummary, 'id' | 'username' | 'display_name'>;

function put(map: Map<string, MentionUser>, person: Named, displayName: string): void {
  if (person.username) map.set(person.username.toLowerCase(), { id: Number(person.id), displayName });
}

const plainName = (person: Named): string => person.display_name || person.username;

// Later entries replace earlier ones: the signed-in user first, then the partner or members.
export function conversationLookup(people: ConversationPeople): MentionLookup {
  const map = new Map<string, MentionUser>();
  const named = (p: Named): string => resolveDisplayName(people.nicknames, p, p.username);
  if (people.me) put(map, people.me, named(people.me));
  if (people.kind === 'group') {
    for (const member of people.members) put(map, member, named(member));
  } else {
    const partner = people.friends.find((f) => Number(f.id) === people.otherUserId);
    if (partner) put(map, partner, named(partner));
  }
  return map;
}

export function channelLookup(
  me: User | null,
  members: readonly ServerMember[],
  nicknames: NicknameMap,
): MentionLookup {
  const map = new Map<string, MentionUser>();
  if (me) put(map, me, plainName(me));
  for (const member of members) put(map, member, resolveDisplayName(nicknames, member, member.username));
  return map;
}

// The message's own sender comes last, so a mention of a departed author still reads.
export function withSender(base: MentionLookup, message: ChannelMessage): MentionLookup {
  const username = message.sender_username;
  if (!username) return base;
  const entry: MentionUser = {
    id: Number(message.sender_id),
    displayName: message.sender_display_name || username,
  };
  const current = base.get(username.toLowerCase());
  if (current && current.id === entry.id && current.displayName === entry.displayName) return base;
  return new Map(base).set(username.toLowerCase(), entry);
}

export const conversationMentions: Readable<MentionLookup> = derived(conversationPeople, conversationLookup);

export const channelMentions: Readable<MentionLookup> = derived([user, channelPeople], ([me, people]) =>
  channelLookup(me, people.members, people.nicknames),
);

export const openConversationMessages: Readable<readonly Message[]> = derived(
  [messagesByChat, activeChat],
  ([map, chat]) => map[chatKey(chat)] ?? EMPTY,
);

export const openChannelMessages: Readable<readonly ChannelMessage[]> = derived(
  [channelMessages, activeChannelId],
  ([map, id]) => (id === null ? EMPTY : (map[id] ?? EMPTY)),
);
