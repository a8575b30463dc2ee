// Store changes that both the server operations and the server pushes make. Every change
// builds new lists and maps; a change that finds nothing to do leaves the store untouched.
import { get, type Writable } from 'svelte/store';
import type { Category, Channel } from '$core/records';
import {
  activeChannelId,
  activeServerId,
  categoriesByServer,
  channelServerMap,
  channelsByServer,
  channelUnread,
  firstUnreadByChannel,
  serverBotsByServer,
  serverMembersByServer,
  servers,
  type IdMap,
} from '$core/stores';

// An id from the service: a number, or its decimal text; anything else is no id.
export function toId(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^-?\d+$/.test(value.trim())) return Number(value);
  return null;
}

export function replace<T>(store: Writable<T>, next: (current: T) => T): void {
  const current = get(store);
  const value = next(current);
  if (value !== current) store.set(value);
}

export function withoutKeys<T>(map: IdMap<T>, keys: readonly number[]): IdMap<T> {
  const present = keys.filter((k) => k in map);
  if (present.length === 0) return map;
  const copy: Record<number, T> = { ...map };
  for (const k of present) delete copy[k];
  return copy;
}

// Changes the server's loaded list; a list that was never loaded stays unloaded, so that the
// next load brings the whole list instead of a partial one that pushes began.
export function patchLoadedList<T>(
  store: Writable<IdMap<T[]>>,
  serverId: number,
  change: (list: T[]) => T[],
): void {
  replace(store, (map) => {
    const list = map[serverId];
    if (!list) return map;
    const next = change(list);
    return next === list ? map : { ...map, [serverId]: next };
  });
}

// A channel that no longer exists keeps no unread count, so no server shows a dot for it.
// Opening a channel clears its count only: the first-unread mark stays for the view's
// new-messages divider.
export function clearChannelCount(channelId: number): void {
  replace(channelUnread, (map) => withoutKeys(map, [channelId]));
}

export function dropChannelUnread(channelIds: readonly number[]): void {
  replace(channelUnread, (map) => withoutKeys(map, channelIds));
  replace(firstUnreadByChannel, (map) => withoutKeys(map, channelIds));
}

function channelsMappedTo(serverId: number): number[] {
  return Object.entries(get(channelServerMap))
    .filter(([, owner]) => Number(owner) === serverId)
    .map(([channelId]) => Number(channelId));
}

export function setChannelLists(serverId: number, channels: Channel[], categories: Category[]): void {
  const listed = new Set(channels.map((c) => Number(c.id)));
  const vanished = channelsMappedTo(serverId).filter((id) => !listed.has(id));
  channelsByServer.update((map) => ({ ...map, [serverId]: channels }));
  categoriesByServer.update((map) => ({ ...map, [serverId]: categories }));
  replace(channelServerMap, (map) => {
    const missing = channels.filter((c) => map[c.id] !== serverId);
    if (missing.length === 0) return map;
    const copy: Record<number, number> = { ...map };
    for (const c of missing) copy[c.id] = serverId;
    return copy;
  });
  dropChannelUnread(vanished);
}

// The server is gone for this user (left, deleted, kicked or banned). Its lists go too: the
// pushes stopped while the user was out, so a later rejoin must load them afresh.
export function forgetServer(serverId: number): void {
  replace(servers, (rows) => (rows.some((s) => s.id === serverId) ? rows.filter((s) => s.id !== serverId) : rows));
  for (const lists of [channelsByServer, categoriesByServer, serverMembersByServer, serverBotsByServer]) {
    replace(lists as Writable<IdMap<unknown>>, (map) => withoutKeys(map, [serverId]));
  }
  if (get(activeServerId) === serverId) {
    activeServerId.set(null);
    activeChannelId.set(null);
  }
  dropChannelUnread(channelsMappedTo(serverId));
}

// The channel is gone: out of its server's list, out of the selection (the server stays
// selected with no channel), and out of the unread maps.
export function forgetChannel(serverId: number, channelId: number): void {
  patchLoadedList(channelsByServer, serverId, (list) =>
    list.some((c) => c.id === channelId) ? list.filter((c) => c.id !== channelId) : list,
  );
  if (get(activeChannelId) === channelId) activeChannelId.set(null);
  dropChannelUnread([channelId]);
}
