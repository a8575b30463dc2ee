// The signed-in user's servers, their channels and categories, and the server and channel
// selection. Requests go over the chat socket; the results land in the shared stores, where the
// pushes of `bindServerEvents` keep them current.
import { get } from 'svelte/store';
import type { Category, Channel, Server } from '$core/records';
import { appController } from '$core/session/app-controller';
import { parseInviteCode } from '$core/shell/pending-invite';
import { activeChannelId, activeServerId, channelsByServer, servers, toasts } from '$core/stores';
import { failureText, reportError } from '$core/report-error';
import { translate } from '../i18n';
import { chatLink, type ChatLink } from './chat-link';
import { clearChannelCount, dropChannelUnread, forgetChannel, forgetServer, setChannelLists, toId } from './server-state';

export { parseInviteCode };

export type ChannelType = Channel['type'];

// The fields a channel's settings may change, under the request's keys.
export interface ChannelPatch {
  name?: string;
  topic?: string | null;
  nsfw?: boolean;
  slowmodeSeconds?: number;
  userLimit?: number;
}

interface ServerListAck {
  servers?: unknown;
}
interface ChannelListAck {
  channels?: unknown;
  categories?: unknown;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((row) => isRecord(row) && toId(row.id) !== null) as T[]) : [];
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

export function createServerService(link: ChatLink) {
  // One channel-list request per server at a time: the list refresh and a selection share it.
  const channelLoads = new Map<number, Promise<void>>();

  async function fetchChannels(serverId: number): Promise<void> {
    try {
      const ack = await link.emitAck<ChannelListAck>('channels:list', { serverId });
      setChannelLists(serverId, listOf<Channel>(ack?.channels), listOf<Category>(ack?.categories));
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
      const ack = await link.emitAck<ServerListAck>('server:list');
      rows = listOf<Server>(ack?.servers);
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

  // On a (re)connection: every list loaded so far, again, since pushes missed while the chat
  // socket was down are in them. A request sent before the drop will never be answered, so
  // none is shared with the new connection.
  function reloadLoadedChannels(): void {
    channelLoads.clear();
    for (const key of Object.keys(get(channelsByServer))) void loadChannels(Number(key));
  }

  async function createServer(name: string, iconUrl?: string | null): Promise<number | null> {
    try {
      const ack = await link.emitAck('server:create', { name, iconUrl: iconUrl ?? null });
      await refreshServers();
      return idIn(ack, 'serverId');
    } catch (error) {
      reportError(error, 'toasts.serverCreateFailed');
      return null;
    }
  }

  async function joinServer(text: string): Promise<number | null> {
    const code = inviteCodeOf(text);
    if (!code) return null;
    try {
      const ack = await link.emitAck('server:join', code);
      await refreshServers();
      return idIn(ack, 'id', 'server');
    } catch (error) {
      reportError(error, 'toasts.serverJoinFailed');
      return null;
    }
  }

  async function removeServer(event: 'server:leave' | 'server:delete', serverId: number, fallbackKey: string) {
    try {
      await link.emitAck(event, { serverId });
    } catch (error) {
      reportError(error, fallbackKey);
      return false;
    }
    forgetServer(serverId);
    return true;
  }

  const leaveServer = (serverId: number): Promise<boolean> =>
    removeServer('server:leave', serverId, 'toasts.serverLeaveFailed');
  const deleteServer = (serverId: number): Promise<boolean> =>
    removeServer('server:delete', serverId, 'toasts.serverDeleteFailed');

  async function createChannel(serverId: number, name: string, type: ChannelType = 'text'): Promise<number | null> {
    try {
      const ack = await link.emitAck('channel:create', { serverId, name, type });
      await loadChannels(serverId);
      return idIn(ack, 'channelId');
    } catch (error) {
      reportError(error, 'toasts.channelCreateFailed');
      return null;
    }
  }

  async function deleteChannel(serverId: number, channelId: number): Promise<boolean> {
    try {
      await link.emitAck('channel:delete', { serverId, channelId });
    } catch (error) {
      reportError(error, 'toasts.channelDeleteFailed');
      return false;
    }
    forgetChannel(serverId, channelId);
    return true;
  }

  // Changes nothing here: the "channel:updated" push does, for every client alike.
  async function updateChannel(serverId: number, channelId: number, patch: ChannelPatch): Promise<boolean> {
    try {
      await link.emitAck('channel:update', { ...patch, serverId, channelId });
      return true;
    } catch (error) {
      reportError(error, 'toasts.errorGeneric');
      return false;
    }
  }

  async function createCategory(serverId: number, name: string): Promise<number | null> {
    try {
      const ack = await link.emitAck('category:create', { serverId, name });
      await loadChannels(serverId);
      return idIn(ack, 'id', 'category');
    } catch (error) {
      reportError(error, 'toasts.categoryCreateFailed');
      return null;
    }
  }

  async function renameCategory(serverId: number, categoryId: number, name: string): Promise<boolean> {
    try {
      await link.emitAck('category:rename', { serverId, categoryId, name });
      return true;
    } catch (error) {
      reportError(error, 'toasts.categoryRenameFailed');
      return false;
    }
  }

  // The service files the category's channels elsewhere; the reload shows where.
  async function deleteCategory(serverId: number, categoryId: number): Promise<boolean> {
    try {
      await link.emitAck('category:delete', { serverId, categoryId });
    } catch (error) {
      reportError(error, 'toasts.categoryDeleteFailed');
      return false;
    }
    await loadChannels(serverId);
    return true;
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

  function selectChannel(channelId: number): void {
    activeChannelId.set(channelId);
    clearChannelCount(channelId);
  }

  // Joining from an invite (the add-server dialog, an invite card, a pending invite of the page
  // address): join, confirm, and open the server.
  async function joinAndSelectServer(text: string): Promise<number | null> {
    const serverId = await joinServer(text);
    if (serverId === null) return null;
    toasts.push({ kind: 'success', message: translate('toasts.settingsSaved') });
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

export const serverService: ServerService = createServerService(chatLink);
appController.onSignOut(serverService.reset);

export const {
  refreshServers,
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
} = serverService;
