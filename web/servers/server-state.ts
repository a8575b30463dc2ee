// Store changes that both the server operations and the server pushes make. Every change
// builds new lists and maps; a change that finds nothing to do leaves the store untouched.
import { get, type Writable } from 'svelte/store';
import type { Category, Channel } from '$core/records';
import { setIfChanged, withoutId, withoutKeys } from '$core/store-maps';
import {
  activeChannelId,
  activeServerId,
  categoriesByServer,
  channelServerMap,
  channelsByServer,
  serverBotsByServer,
  serverMembersByServer,
  servers,
  type IdMap,
} from '$core/stores';
import { forgetUnread } from '$core/unread';

// Changes the server's loaded list; a list that was never loaded stays unloaded, so that the
// next load brings the whole list instead of a partial one that pushes began.
export function patchLoadedList<T>(store: Writable<IdMap<T[]>>, serverId: number, change: (list: T[]) => T[]): void {
  setIfChanged(store, (map) => {
    const list = map[serverId];
    if (!list) return map;
    const next = change(list);
    return next === list ? map : { ...map, [serverId]: next };
  });
}

// A channel that no longer exists keeps no unread state, so no server shows a dot for it.
const forgetChannelUnread = (channelIds: readonly number[]): void =>
  forgetUnread(channelIds.map((channel) => ({ channel })));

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
  setIfChanged(channelServerMap, (map) => {
    const missing = channels.filter((c) => map[c.id] !== serverId);
    if (missing.length === 0) return map;
    const copy: Record<number, number> = { ...map };
    for (const c of missing) copy[c.id] = serverId;
    return copy;
  });
  forgetChannelUnread(vanished);
}

// The server is gone for this user (left, deleted, kicked or banned). Its lists go too: the
// pushes stopped while the user was out, so a later rejoin must load them afresh.
export function forgetServer(serverId: number): void {
  setIfChanged(servers, (rows) => withoutId(rows, serverId));
  for (const lists of [channelsByServer, categoriesByServer, serverMembersByServer, serverBotsByServer]) {
    setIfChanged(lists as Writable<IdMap<unknown>>, (map) => withoutKeys(map, [serverId]));
  }
  if (get(activeServerId) === serverId) {
    activeServerId.set(null);
    activeChannelId.set(null);
  }
  forgetChannelUnread(channelsMappedTo(serverId));
}

// The channel is gone: out of its server's list, out of the selection (the server stays
// selected with no channel), and out of the unread maps.
export function forgetChannel(serverId: number, channelId: number): void {
  patchLoadedList(channelsByServer, serverId, (list) => withoutId(list, channelId));
  if (get(activeChannelId) === channelId) activeChannelId.set(null);
  forgetChannelUnread([channelId]);
}
