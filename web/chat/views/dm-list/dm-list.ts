// What the home sidebar's conversation list shows: which rows a search keeps, their keys, the
// partner's presence and name.
import type { Conversation, DmConversation, FriendRow } from '$core/records';
import { resolveDisplayName, type NicknameMap } from '$kit/people/display-name';

export function conversationKey(row: Conversation): string {
  return row.type === 'dm' ? `dm:${row.other_user_id}` : `group:${row.id}`;
}

// The store's own order is kept: the messaging service puts the latest activity first.
export function filterConversations(
  rows: readonly Conversation[],
  query: string,
  nicknames: NicknameMap,
): readonly Conversation[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return rows;
  const has = (text: string | null | undefined): boolean => !!text && text.toLowerCase().includes(needle);
  return rows.filter((row) =>
    row.type === 'dm' ? has(nicknames[row.other_user_id]) || has(row.display_name) || has(row.username) : has(row.name),
  );
}

export function partnerName(row: DmConversation, nicknames: NicknameMap): string {
  const record = { id: row.other_user_id, display_name: row.display_name, username: row.username };
  return resolveDisplayName(nicknames, record, row.username);
}

export function friendOf(row: DmConversation, friendRows: readonly FriendRow[]): FriendRow | null {
  return friendRows.find((f) => f.id === row.other_user_id) ?? null;
}

// Someone who is not a friend shares no presence with the user.
export function partnerStatus(friend: FriendRow | null): string {
  return friend?.status ?? 'offline';
}
