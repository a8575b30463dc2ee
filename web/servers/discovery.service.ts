// The directory of public servers, joining one of them, and a server's own listing settings.
// These reject on failure: their callers show the failure where it happened.
import type { Server } from '$core/records';
import { chatLink, type ChatLink } from './chat-link';
import { toId } from './server-state';

export interface DiscoveryServer {
  id: number;
  name: string;
  icon_url: string | null;
  member_count: number;
  discovery_description: string | null;
  discovery_tags: string[];
  isMember: boolean;
}

export interface DiscoverySettings {
  isPublic: boolean;
  discovery_description: string;
  discovery_tags: string[];
}

export const discoveryPageSize = 30;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const textsIn = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];

function rowOf(value: unknown): DiscoveryServer | null {
  if (!isRecord(value)) return null;
  const id = toId(value.id);
  if (id === null) return null;
  return {
    id,
    name: typeof value.name === 'string' ? value.name : '',
    icon_url: typeof value.icon_url === 'string' ? value.icon_url : null,
    member_count: Number(value.member_count) || 0,
    discovery_description: typeof value.discovery_description === 'string' ? value.discovery_description : null,
    discovery_tags: textsIn(value.discovery_tags),
    isMember: value.isMember === true,
  };
}

function settingsOf(ack: unknown): DiscoverySettings {
  const record = isRecord(ack) ? ack : {};
  return {
    isPublic: Boolean(record.isPublic),
    discovery_description: typeof record.discovery_description === 'string' ? record.discovery_description : '',
    discovery_tags: textsIn(record.discovery_tags),
  };
}

export function createDiscoveryService(link: ChatLink) {
  async function discoverServers(search: string, page = 0, limit = 50): Promise<DiscoveryServer[]> {
    const ack = await link.emitAck<{ servers?: unknown }>('server:discover', { search, limit, offset: page * limit });
    return Array.isArray(ack?.servers)
      ? ack.servers.map(rowOf).filter((row): row is DiscoveryServer => row !== null)
      : [];
  }

  async function joinPublicServer(serverId: number): Promise<Server | null> {
    const ack = await link.emitAck<{ server?: unknown }>('server:join-public', { serverId });
    return isRecord(ack?.server) && toId(ack.server.id) !== null ? (ack.server as unknown as Server) : null;
  }

  async function getDiscoverySettings(serverId: number): Promise<DiscoverySettings | null> {
    try {
      return settingsOf(await link.emitAck('server:get-discovery', { serverId }));
    } catch {
      return null;
    }
  }

  async function updateDiscoverySettings(
    serverId: number,
    settings: { isPublic: boolean; discovery_description?: string | null; discovery_tags?: readonly string[] | null },
  ): Promise<DiscoverySettings> {
    const ack = await link.emitAck('server:update-discovery', {
      serverId,
      isPublic: settings.isPublic,
      discovery_description: settings.discovery_description ?? null,
      discovery_tags: settings.discovery_tags ?? null,
    });
    return settingsOf(ack);
  }

  return { discoverServers, joinPublicServer, getDiscoverySettings, updateDiscoverySettings };
}

export type DiscoveryService = ReturnType<typeof createDiscoveryService>;

export const discovery: DiscoveryService = createDiscoveryService(chatLink);

export const { discoverServers, joinPublicServer, getDiscoverySettings, updateDiscoverySettings } = discovery;
