// What the chat views tell the stores about what the user has seen: the unread count of the
// shown conversation goes as soon as it appears, and its first-unread mark when the user leaves,
// so the divider stands for exactly one visit.
import { get, type Writable } from 'svelte/store';
import { channelUnread, firstUnreadByChannel, firstUnreadByChat, unreadByChat } from '$core/stores';

function dropKey<K extends string | number, V>(store: Writable<Readonly<Record<K, V>>>, key: K): void {
  const map = get(store);
  if (!(key in map)) return;
  const copy = { ...map };
  delete copy[key];
  store.set(copy);
}

export const markChatSeen = (key: string): void => dropKey(unreadByChat, key);
export const endChatVisit = (key: string): void => dropKey(firstUnreadByChat, key);
export const markChannelSeen = (channelId: number): void => dropKey(channelUnread, channelId);
export const endChannelVisit = (channelId: number): void => dropKey(firstUnreadByChannel, channelId);
