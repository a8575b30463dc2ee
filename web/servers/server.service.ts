// The signed-in user's servers, their channels and categories, and the server and channel
// selection. Requests go over the chat socket; the results land in the shared stores, where the
// pushes of `bindServerEvents` keep them current.
import { get } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, recordsWithId, toId } from '$core/api/payload';
import type { ChannelPatch } from '$core/api/protocol';
import type { Category, Channel, Server } from '$core/records';
import { failureText } from '$core/report-error';
import { appController } from '$core/session/app-controller';
import { parseInviteCode } from '$core/shell/pending-invite';
import { activeChannelId, activeServerId, channelsByServer, servers, toasts } from '$core/stores';
import { markSeen } from '$core/unread';
import { translate } from '../i18n';
import { forgetChannel, forgetServer, setChannelLists } from './server-state';

export { parseInviteCode };
export type { ChannelPatch };

export type ChannelType = Channel['type'];

export interface ServerServiceDeps {
  link: ChatLink;
}

// The id under `key` of the record under `field` of an acknowledgement, or the id directly.
function idIn(ack: unknown, key: string, field?: string): number | null {
  if (!isRecord(ack)) return null;
  const holder = field === undefined ? ack : ack[field];
  return isRecord(holder) ? toId(holder[key]) : null;
}

// The text field of the invite dialog and an invite link both work: a link gives its code,
// anything else is sent as typed and the service answers for it.
export function inviteCodeOf(text: unknown): string {
  return parseInviteCode(text) ?? String(text ?? '').trim();
}

export function firstChannelToOpen(channels: readonly Channel[]): Channel | null {
  return channels.find((c) => c.type === 'text') ?? channels[0] ?? null;
}

export function createServerService({ link }: ServerServiceDeps) {
  // One channel-list request per server at a time: the list refresh and a selection share it.
  const channelLoads = new Map<number, Promise<void>>();

  async function fetchChannels(serverId: number): Promise<void> {
    try {
      const ack = await link.emitAck('channels:list', { serverId });
      setChannelLists(serverId, recordsWithId<Channel>(ack?.channels), recordsWithId<Category>(ack?.categories));
    } catch (error) {
      console.warn('[servers] channels:list failed:', failureText(error));
    }
  }

  function loadChannels(serverId: number): Promise<void> {
    const running = channelLoads.get(serverId);
    if (running) return running;
    const load = fetchChannels(serverId).finally(() => {
      if (channelLoads.get(serverId) === load) channelLoads.delete(serverId);
    });
    channelLoads.set(serverId, load);
    return load;
  }

  // The list, the push subscription of every listed server, and the channel lists not yet
  // loaded (without waiting for them). The selection stays as it is.
  async function refreshServers(): Promise<void> {
    let rows: Server[];
    try {
      const ack = await link.emitAck('server:list');
      rows = recordsWithId<Server>(ack?.servers);
    } catch (error) {
      console.warn('[servers] list failed:', failureText(error));
      return;
    }
    servers.set(rows);
    for (const server of rows) {
      try {
        link.emit('server:subscribe', server.id);
      } catch {
        // The next connection subscribes again.
      }
      if (!(server.id in get(channelsByServer))) void loadChannels(server.id);
    }
  }

  // On a reconnection: every list loaded so far, again, since pushes missed while the chat
  // socket was down are in them. A request sent before the drop will never be answered, so
  // none is shared with the new connection.
  async function reloadLoadedChannels(): Promise<void> {
    channelLoads.clear();
    await Promise.all(Object.keys(get(channelsByServer)).map((key) => loadChannels(Number(key))));
  }

  async function createServer(name: string, iconUrl?: string | null): Promise<number | null> {
    const answer = await link.request('server:create', { name, iconUrl: iconUrl ?? null }, 'toasts.serverCreateFailed');
    if (!answer.ok) return null;
    await refreshServers();
    return idIn(answer.ack, 'serverId');
  }

  async function joinServer(text: string): Promise<number | null> {
    const code = inviteCodeOf(text);
    if (!code) return null;
    const answer = await link.request('server:join', code, 'toasts.serverJoinFailed');
    if (!answer.ok) return null;
    await refreshServers();
    return idIn(answer.ack, 'id', 'server');
  }

  async function leaveServer(serverId: number): Promise<boolean> {
    const { ok } = await link.request('server:leave', { serverId }, 'toasts.serverLeaveFailed');
    if (ok) forgetServer(serverId);
    return ok;
  }

  async function deleteServer(serverId: number): Promise<boolean> {
    const { ok } = await link.request('server:delete', { serverId }, 'toasts.serverDeleteFailed');
    if (ok) forgetServer(serverId);
    return ok;
  }

  async function createChannel(serverId: number, name: string, type: ChannelType = 'text'): Promise<number | null> {
    const answer = await link.request('channel:create', { serverId, name, type }, 'toasts.channelCreateFailed');
    if (!answer.ok) return null;
    await loadChannels(serverId);
    return idIn(answer.ack, 'channelId');
  }

  async function deleteChannel(serverId: number, channelId: number): Promise<boolean> {
    const { ok } = await link.request('channel:delete', { serverId, channelId }, 'toasts.channelDeleteFailed');
    if (ok) forgetChannel(serverId, channelId);
    return ok;
  }

  // Changes nothing here: the "channel:updated" push does, for every client alike.
  async function updateChannel(serverId: number, channelId: number, patch: ChannelPatch): Promise<boolean> {
    return (await link.request('channel:update', { ...patch, serverId, channelId }, 'toasts.errorGeneric')).ok;
  }

  async function createCategory(serverId: number, name: string): Promise<number | null> {
    const answer = await link.request('category:create', { serverId, name }, 'toasts.categoryCreateFailed');
    if (!answer.ok) return null;
    await loadChannels(serverId);
    return idIn(answer.ack, 'id', 'category');
  }

  async function renameCategory(serverId: number, categoryId: number, name: string): Promise<boolean> {
    return (await link.request('category:rename', { serverId, categoryId, name }, 'toasts.categoryRenameFailed')).ok;
  }

  // The service files the category's channels elsewhere; the reload shows where.
  async function deleteCategory(serverId: number, categoryId: number): Promise<boolean> {
    const { ok } = await link.request('category:delete', { serverId, categoryId }, 'toasts.categoryDeleteFailed');
    if (ok) await loadChannels(serverId);
    return ok;
  }

  // Selects the server and its first text channel (else its first channel). A load that ends
  // after the user chose another server does not touch the newer choice.
  async function selectServer(serverId: number): Promise<void> {
    activeServerId.set(serverId);
    if (!(serverId in get(channelsByServer))) {
      activeChannelId.set(null);
      await loadChannels(serverId);
      if (get(activeServerId) !== serverId) return;
    }
    activeChannelId.set(firstChannelToOpen(get(channelsByServer)[serverId] ?? [])?.id ?? null);
  }

  function clearServerSelection(): void {
    activeServerId.set(null);
    activeChannelId.set(null);
  }

  // The count goes; the first-unread mark stays for the view's new-messages divider.
  function selectChannel(channelId: number): void {
    activeChannelId.set(channelId);
    markSeen({ channel: channelId });
  }

  // Joining from an invite (the add-server dialog, an invite card, a pending invite of the page
  // address): join, confirm, and open the server.
  async function joinAndSelectServer(text: string): Promise<number | null> {
    const serverId = await joinServer(text);
    if (serverId === null) return null;
    toasts.push({ kind: 'success', message: translate('explore.joined') });
    await selectServer(serverId);
    return serverId;
  }

  // Sign-out: a load still out for the old account is not shared with the next one.
  function reset(): void {
    channelLoads.clear();
  }

  return {
    refreshServers,
    reloadLoadedChannels,
    loadChannels,
    createServer,
    joinServer,
    joinAndSelectServer,
    leaveServer,
    deleteServer,
    createChannel,
    deleteChannel,
    updateChannel,
    createCategory,
    renameCategory,
    deleteCategory,
    selectServer,
    clearServerSelection,
    selectChannel,
    reset,
  };
}

export type ServerService = ReturnType<typeof createServerService>;

export const serverService: ServerService = createServerService({ link: chatLink });
appController.onSignOut(serverService.reset);
