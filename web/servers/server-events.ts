// The chat service's pushes about servers, channels, categories, members and bots, applied to
// the stores. Member and bot lists are only patched once loaded; channel and category lists
// likewise, so a push never leaves a partial list that would pass for a loaded one.
import { get } from 'svelte/store';
import { isRecord, textOrNull, toId, type Payload } from '$core/api/payload';
import { bindChatPushes, type ChatPushes, type PushHandlers, type PushSocket } from '$core/api/protocol';
import type { Category, Channel, Server, ServerBot, ServerMember } from '$core/records';
import { appendNew, patchById, setIfChanged, withoutId } from '$core/store-maps';
import {
  categoriesByServer,
  channelServerMap,
  channelsByServer,
  serverBotsByServer,
  serverMembersByServer,
  servers,
  toasts,
} from '$core/stores';
import { translate } from '../i18n';
import { forgetChannel, forgetServer, patchLoadedList } from './server-state';
import { serverService, type ServerService } from './server.service';

type Handlers = { [E in keyof ChatPushes]?: (payload: ChatPushes[E], serverId: number) => void };

const has = (payload: Payload, key: string): boolean => payload[key] !== undefined;

export function memberFromPush(user: Payload, id: number): ServerMember {
  const status = textOrNull(user.status);
  const member: ServerMember = {
    id,
    username: textOrNull(user.username) ?? '',
    display_name: textOrNull(user.display_name),
    avatar_url: textOrNull(user.avatar_url),
    custom_status: textOrNull(user.custom_status),
    role: user.role === 'owner' || user.role === 'admin' ? user.role : 'member',
    roles: Array.isArray(user.roles) ? user.roles.map(toId).filter((r): r is number => r !== null) : [],
    online: user.online !== false,
    status: (status ?? 'online') as ServerMember['status'],
    activity: null,
    activities: [],
    badges: [],
  };
  if (status !== null) member.user_status = status;
  return member;
}

export function botFromPush(bot: Payload, id: number): ServerBot {
  return {
    id,
    name: textOrNull(bot.name) ?? '',
    username: textOrNull(bot.username) ?? '',
    avatar_url: textOrNull(bot.avatar_url),
    added_at: textOrNull(bot.added_at) ?? '',
    added_by: toId(bot.added_by),
  };
}

function patchServer(serverId: number, change: (row: Server) => Server): void {
  setIfChanged(servers, (rows) => patchById(rows, serverId, change));
}

function patchMember(serverId: number, userId: number, change: (m: ServerMember) => ServerMember): void {
  patchLoadedList(serverMembersByServer, serverId, (list) => patchById(list, userId, change));
}

const CHANNEL_FIELDS = ['name', 'topic', 'slowmode_seconds', 'nsfw', 'user_limit'] as const;

function channelChange(payload: ChatPushes['channel:updated']): Partial<Channel> {
  const change: Record<string, unknown> = {};
  for (const field of CHANNEL_FIELDS) if (has(payload, field)) change[field] = payload[field];
  if (has(payload, 'categoryId')) change.category_id = payload.categoryId;
  return change as Partial<Channel>;
}

const removalNotices: Record<string, string> = { kicked: 'toasts.kickedFromServer', banned: 'toasts.bannedFromServer' };

// A user taken out of a server by someone else is told, before the server leaves the rail.
function sayWhyRemoved(reason: unknown, serverId: number): void {
  const key = typeof reason === 'string' ? removalNotices[reason] : undefined;
  const name = get(servers).find((s) => s.id === serverId)?.name;
  if (key && name !== undefined) toasts.push({ kind: 'warning', message: translate(key, { name }), ttlMs: 8_000 });
}

// Each handler runs only for a push that names its server; the others need one more field.
function handlers(service: Pick<ServerService, 'loadChannels'>): Handlers {
  return {
    'server:deleted': (p, serverId) => {
      sayWhyRemoved(p.reason, serverId);
      forgetServer(serverId);
    },
    'server:updated': (p, serverId) => {
      const change: Partial<Server> = {};
      if (has(p, 'name') && typeof p.name === 'string') change.name = p.name;
      if (has(p, 'icon_url')) change.icon_url = textOrNull(p.icon_url);
      if (has(p, 'banner_url')) change.banner_url = textOrNull(p.banner_url);
      if (Object.keys(change).length > 0) patchServer(serverId, (s) => ({ ...s, ...change }));
    },
    'server:vanity:updated': (p, serverId) => {
      if (!has(p, 'vanityCode')) return;
      patchServer(serverId, (s) => ({ ...s, vanity_code: textOrNull(p.vanityCode) }));
    },
    'server:member-joined': (p, serverId) => {
      const id = isRecord(p.user) ? toId(p.user.id) : null;
      if (id === null || !isRecord(p.user)) return;
      const member = memberFromPush(p.user, id);
      patchLoadedList(serverMembersByServer, serverId, (list) => appendNew(list, member));
    },
    'server:member-left': (p, serverId) => {
      const userId = toId(p.userId);
      if (userId !== null) patchLoadedList(serverMembersByServer, serverId, (list) => withoutId(list, userId));
    },
    'server:member:role:added': (p, serverId) => {
      const userId = toId(p.userId);
      const roleId = toId(p.roleId);
      if (userId === null || roleId === null) return;
      patchMember(serverId, userId, (m) => (m.roles.includes(roleId) ? m : { ...m, roles: [...m.roles, roleId] }));
    },
    'server:member:role:removed': (p, serverId) => {
      const userId = toId(p.userId);
      const roleId = toId(p.roleId);
      if (userId === null || roleId === null) return;
      patchMember(serverId, userId, (m) =>
        m.roles.includes(roleId) ? { ...m, roles: m.roles.filter((r) => r !== roleId) } : m,
      );
    },
    'server:bot:added': (p, serverId) => {
      const id = isRecord(p.bot) ? toId(p.bot.id) : null;
      if (id === null || !isRecord(p.bot)) return;
      const bot = botFromPush(p.bot, id);
      patchLoadedList(serverBotsByServer, serverId, (list) => appendNew(list, bot));
    },
    'server:bot:updated': (p, serverId) => {
      const id = isRecord(p.bot) ? toId(p.bot.id) : null;
      if (id === null || !isRecord(p.bot)) return;
      const { name, username, avatar_url } = botFromPush(p.bot, id);
      patchLoadedList(serverBotsByServer, serverId, (list) =>
        patchById(list, id, (b) => ({ ...b, name, username, avatar_url })),
      );
    },
    'server:bot:removed': (p, serverId) => {
      const botId = toId(p.botId);
      if (botId !== null) patchLoadedList(serverBotsByServer, serverId, (list) => withoutId(list, botId));
    },
    'channel:created': (p, serverId) => {
      const channel = isRecord(p.channel) ? p.channel : null;
      const channelId = channel ? toId(channel.id) : null;
      if (!channel || channelId === null) return;
      setIfChanged(channelServerMap, (map) => (map[channelId] === serverId ? map : { ...map, [channelId]: serverId }));
      patchLoadedList(channelsByServer, serverId, (list) =>
        appendNew(list, { ...(channel as unknown as Channel), id: channelId }),
      );
    },
    'channel:updated': (p, serverId) => {
      const channelId = toId(p.channelId);
      if (channelId === null) return;
      const change = channelChange(p);
      patchLoadedList(channelsByServer, serverId, (list) => patchById(list, channelId, (c) => ({ ...c, ...change })));
    },
    'channel:deleted': (p, serverId) => {
      const channelId = toId(p.channelId);
      if (channelId !== null) forgetChannel(serverId, channelId);
    },
    'category:created': (p, serverId) => {
      const category = isRecord(p.category) ? p.category : null;
      const categoryId = category ? toId(category.id) : null;
      if (!category || categoryId === null) return;
      patchLoadedList(categoriesByServer, serverId, (list) =>
        appendNew(list, { ...(category as unknown as Category), id: categoryId }),
      );
    },
    'category:updated': (p, serverId) => {
      const categoryId = toId(p.categoryId);
      if (categoryId === null || typeof p.name !== 'string') return;
      const name = p.name;
      patchLoadedList(categoriesByServer, serverId, (list) => patchById(list, categoryId, (c) => ({ ...c, name })));
    },
    // The service has filed the category's channels elsewhere; the reload shows where.
    'category:deleted': (p, serverId) => {
      const categoryId = toId(p.categoryId);
      if (categoryId === null) return;
      patchLoadedList(categoriesByServer, serverId, (list) => withoutId(list, categoryId));
      void service.loadChannels(serverId);
    },
  };
}

// Subscribes the pushes that name a server; returns the unbind.
export function bindServerEvents(
  socket: PushSocket,
  service: Pick<ServerService, 'loadChannels'> = serverService,
): () => void {
  const bound: Record<string, (payload: Payload) => void> = {};
  for (const [event, handle] of Object.entries(handlers(service)) as [string, (p: Payload, id: number) => void][]) {
    bound[event] = (payload) => {
      const serverId = toId(payload.serverId);
      if (serverId !== null) handle(payload, serverId);
    };
  }
  return bindChatPushes(socket, bound as PushHandlers<ChatPushes>);
}
