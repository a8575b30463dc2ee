// The one owner of what is unread: each conversation's count and the id of its first unread
// message, for direct and group chats (by chat key) and text channels (by channel id). Messages
// count here as they arrive; a count goes when its conversation is shown, a mark when the view
// leaves it, so the new-messages divider stands for exactly one visit. Everything else reads the
// maps and the two summaries read-only.
import { derived, get, readonly, type Readable, type Writable } from 'svelte/store';
import type { Conversation, DmConversation, DmUnreadBadge, FriendRow } from './records';
import { dropKeys, setIfChanged } from './store-maps';
import {
  accountWritable,
  activeChannelId,
  activeChat,
  activeServerId,
  channelServerMap,
  chatKey,
  conversations,
  friends,
  type ChatKeyMap,
  type IdMap,
} from './stores';

// A conversation that keeps unread state: a chat by its key, or a text channel by its id.
export type UnreadPlace = { chat: string } | { channel: number };

interface Marks<K extends PropertyKey> {
  counts: Writable<Readonly<Record<K, number>>>;
  firsts: Writable<Readonly<Record<K, number>>>;
}

const chats: Marks<string> = { counts: accountWritable({}), firsts: accountWritable({}) };
const channels: Marks<number> = { counts: accountWritable({}), firsts: accountWritable({}) };

// Chat key → a positive count; a cleared count is deleted, never set to 0.
export const unreadByChat: Readable<ChatKeyMap<number>> = readonly(chats.counts);
// Chat key → the id of the first message that arrived unread.
export const firstUnreadByChat: Readable<ChatKeyMap<number>> = readonly(chats.firsts);
export const channelUnread: Readable<IdMap<number>> = readonly(channels.counts);
export const firstUnreadByChannel: Readable<IdMap<number>> = readonly(channels.firsts);

function apply(place: UnreadPlace, change: <K extends PropertyKey>(marks: Marks<K>, key: K) => void): void {
  if ('chat' in place) change(chats, place.chat);
  else change(channels, place.channel);
}

// The question every counter and notification asks: whether a message arriving now would go
// unread. It does unless its conversation is shown: a chat while no server view hides it, a
// channel while it is the selected one.
export function arrivesUnread(place: UnreadPlace): boolean {
  if ('chat' in place) return chatKey(get(activeChat)) !== place.chat || get(activeServerId) !== null;
  return get(activeChannelId) !== place.channel;
}

// One more unread message; the first one keeps its mark.
export function countUnread(place: UnreadPlace, messageId: number): void {
  apply(place, ({ counts, firsts }, key) => {
    counts.update((map) => ({ ...map, [key]: (map[key] ?? 0) + 1 }));
    setIfChanged(firsts, (map) => (key in map ? map : { ...map, [key]: messageId }));
  });
}

// The conversation is shown: its count goes, its mark stays for the divider.
export function markSeen(place: UnreadPlace): void {
  apply(place, ({ counts }, key) => dropKeys(counts, [key]));
}

// The view left the conversation: the divider's mark goes.
export function endVisit(place: UnreadPlace): void {
  apply(place, ({ firsts }, key) => dropKeys(firsts, [key]));
}

// The conversations are gone for this user (a group left, channels deleted, a server left).
export function forgetUnread(places: readonly UnreadPlace[]): void {
  for (const place of places) {
    apply(place, ({ counts, firsts }, key) => {
      dropKeys(counts, [key]);
      dropKeys(firsts, [key]);
    });
  }
}

export function computeDmUnreadBadges(
  unread: ChatKeyMap<number>,
  convs: readonly Conversation[],
  friendRows: readonly FriendRow[],
): DmUnreadBadge[] {
  const nameOf = (row: { display_name: string | null; username: string }): string => row.display_name || row.username;
  const badges: DmUnreadBadge[] = [];
  for (const [key, count] of Object.entries(unread)) {
    if (!key.startsWith('dm:') || !(count > 0)) continue;
    const userId = Number(key.slice(3));
    if (!Number.isFinite(userId) || userId <= 0) continue;
    const conv = convs.find((c): c is DmConversation => c.type === 'dm' && c.other_user_id === userId);
    const friend = friendRows.find((f) => f.id === userId);
    badges.push({
      userId,
      username: conv?.username ?? friend?.username ?? '?',
      display_name: conv?.display_name ?? friend?.display_name ?? null,
      avatar_url: conv?.avatar_url ?? friend?.avatar_url ?? null,
      count,
    });
  }
  return badges.sort((a, b) => b.count - a.count || nameOf(a).localeCompare(nameOf(b)));
}

export function computeServersWithUnread(unread: IdMap<number>, serverOf: IdMap<number>): Set<number> {
  const ids = new Set<number>();
  for (const [channelId, count] of Object.entries(unread)) {
    if (!(count > 0)) continue;
    const serverId = serverOf[Number(channelId)];
    if (serverId !== undefined) ids.add(Number(serverId));
  }
  return ids;
}

// The server rail's direct chats with unread messages, most first.
export const dmUnreadBadges = derived([unreadByChat, conversations, friends], ([u, c, f]) =>
  computeDmUnreadBadges(u, c, f),
);

// The servers with at least one unread channel.
export const serversWithUnread = derived([channelUnread, channelServerMap], ([unread, serverOf]) =>
  computeServersWithUnread(unread, serverOf),
);
