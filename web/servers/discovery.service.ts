// The directory of public servers, joining one of them, and a server's own listing settings.
// These reject on failure: their callers show the failure where it happened.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, textsIn, toId } from '$core/api/payload';
import type { Server } from '$core/records';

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

export interface DiscoveryDeps {
  link: ChatLink;
}

export function createDiscoveryService({ link }: DiscoveryDeps) {
  async function discoverServers(search: string, page = 0, limit = 50): Promise<DiscoveryServer[]> {
    const ack = await link.emitAck('server:discover', { search, limit, offset: page * limit });
    return Array.isArray(ack?.servers)
      ? ack.servers.map(rowOf).filter((row): row is DiscoveryServer => row !== null)
      : [];
  }

  async function joinPublicServer(serverId: number): Promise<Server | null> {
    const ack = await link.emitAck('server:join-public', { serverId });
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

export const discoveryService: DiscoveryService = createDiscoveryService({ link: chatLink });
