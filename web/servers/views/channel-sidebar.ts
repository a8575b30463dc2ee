// What the channel sidebar shows and may offer: the channels sorted into their blocks, the
// user's rights in the server, the name a new channel gets, and the collapsed categories kept in
// this browser.
import type { Category, Channel, Server, VoiceOccupant } from '$core/records';
import { canInServer, isServerOwner } from '../permissions';

export interface CategoryBlock {
  category: Category;
  channels: Channel[];
}

export interface ChannelBlocks {
  // Channels outside any category.
  top: Channel[];
  categories: CategoryBlock[];
}

// A channel filed under a category the server no longer has counts as uncategorised, so that it
// is still listed somewhere.
export function channelBlocks(channels: readonly Channel[], categories: readonly Category[]): ChannelBlocks {
  const known = new Set(categories.map((category) => Number(category.id)));
  const uncategorised = (c: Channel): boolean =>
    c.category_id === null || c.category_id === undefined || !known.has(Number(c.category_id));
  return {
    top: channels.filter(uncategorised),
    categories: categories.map((category) => ({
      category,
      channels: channels.filter((c) => !uncategorised(c) && Number(c.category_id) === Number(category.id)),
    })),
  };
}

// The kind of channel a category holds, which its "+" offers first: voice when every channel in
// it is a voice channel, else text.
export function categoryKind(block: CategoryBlock): Channel['type'] {
  return block.channels.length > 0 && block.channels.every((c) => c.type === 'voice') ? 'voice' : 'text';
}

export interface SidebarRights {
  manageChannels: boolean;
  manageRoles: boolean;
  settings: boolean;
  owner: boolean;
}

export function sidebarRights(server: Server | null, userId: number | null | undefined): SidebarRights {
  const manageChannels = canInServer(server, userId, 'manageChannels');
  const manageRoles = canInServer(server, userId, 'manageRoles');
  return { manageChannels, manageRoles, settings: manageChannels || manageRoles, owner: isServerOwner(server, userId) };
}

// The prompt's answer as a channel name: trimmed, lower case, each run of white space one "-";
// null when nothing is left.
export function channelNameOf(answer: string | null): string | null {
  const name = (answer ?? '').trim().toLowerCase().replace(/\s+/g, '-');
  return name === '' ? null : name;
}

export const collapsedStorageKey = 'kavro.collapsedCategories';

export const collapseKey = (serverId: number, categoryId: number): string => `${serverId}:${categoryId}`;

// Anything unreadable counts as no collapsed category; storage that refuses is ignored.
export function readCollapsed(storage: () => Storage): Set<string> {
  try {
    const parsed: unknown = JSON.parse(storage().getItem(collapsedStorageKey) ?? '[]');
    return new Set(Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : []);
  } catch {
    return new Set();
  }
}

export function writeCollapsed(storage: () => Storage, collapsed: ReadonlySet<string>): void {
  try {
    storage().setItem(collapsedStorageKey, JSON.stringify([...collapsed]));
  } catch {
    // The choice lasts for this page only.
  }
}

// Who is in a voice channel, as the voice area keeps it.
export type SidebarOccupant = Pick<
  VoiceOccupant,
  'id' | 'username' | 'display_name' | 'is_muted' | 'is_deafened' | 'is_server_muted'
>;

export interface SidebarVoice {
  occupantsByChannel: Readonly<Record<number, readonly SidebarOccupant[]>>;
  // The voice channel this client is connected to.
  connectedChannelId: number | null;
  screenSharing: ReadonlySet<number>;
  // Who is heard speaking now (only in the call this client is in).
  speaking: ReadonlySet<number>;
  // Connects to a voice channel (asking first when another call runs).
  join: (channel: Channel, serverId: number) => void;
  // Reloads who is in these voice channels of the server.
  refresh: (serverId: number, channelIds: number[]) => void;
}

export const noVoice: SidebarVoice = {
  occupantsByChannel: {},
  connectedChannelId: null,
  screenSharing: new Set(),
  speaking: new Set(),
  join: () => undefined,
  refresh: () => undefined,
};
