// The client's shared state. Services write these stores and views read them. Every writer
// replaces a list, map or record with a new copy; a writer that finishes after waiting for the
// service applies its change with `update`, so live changes made meanwhile survive.
import { derived, get, writable, type Readable, type Writable } from 'svelte/store';
import type {
  Activity,
  BannedInfo,
  Category,
  Channel,
  ChannelMessage,
  ChatTarget,
  Conversation,
  FriendRequestRow,
  FriendRow,
  GroupMemberSummary,
  Message,
  RootView,
  Server,
  ServerBot,
  ServerMember,
  Toast,
  ToastKind,
  UpdateDescriptor,
  User,
} from './records';

export type IdMap<T> = Readonly<Record<number, T>>;
export type ChatKeyMap<T> = Readonly<Record<string, T>>;

// Stores that belong to the signed-in account, here and in the areas; sign-out puts each back to
// its initial value so that the next account on this page never sees the previous one's data.
const accountResets: (() => void)[] = [];

export function accountWritable<T>(initial: T): Writable<T> {
  const store = writable(initial);
  accountResets.push(() => store.set(initial));
  return store;
}

export function resetAccountStores(): void {
  for (const reset of accountResets) reset();
}

// Session and root view.
export const authToken = accountWritable<string | null>(null);
export const user = accountWritable<User | null>(null);
export const needsProfileSetup = accountWritable(false);
export const forceUpdate = writable<UpdateDescriptor | null>(null);
export const updateAvailable = writable<UpdateDescriptor | null>(null);
export const bannedInfo = writable<BannedInfo | null>(null);
export const view = writable<RootView>('loading');

// Friends, conversations and their messages.
export const groupMembersByGroup = accountWritable<IdMap<GroupMemberSummary[]>>({});
export const friends = accountWritable<FriendRow[]>([]);
export const friendRequests = accountWritable<FriendRequestRow[]>([]);
export const myActivity = accountWritable<Activity | null>(null);
export const myActivities = accountWritable<Activity[]>([]);
export const conversations = accountWritable<Conversation[]>([]);
export const messagesByChat = accountWritable<ChatKeyMap<Message[]>>({});
export const activeChat = accountWritable<ChatTarget | null>(null);

// Servers, channels and their messages.
export const servers = accountWritable<Server[]>([]);
export const activeServerId = accountWritable<number | null>(null);
export const channelsByServer = accountWritable<IdMap<Channel[]>>({});
export const categoriesByServer = accountWritable<IdMap<Category[]>>({});
export const activeChannelId = accountWritable<number | null>(null);
export const channelMessages = accountWritable<IdMap<ChannelMessage[]>>({});
export const channelServerMap = accountWritable<IdMap<number>>({});
export const serverMembersByServer = accountWritable<IdMap<ServerMember[]>>({});
export const serverBotsByServer = accountWritable<IdMap<ServerBot[]>>({});

export function chatKey(target: ChatTarget | null | undefined): string {
  if (!target) return '';
  switch (target.kind) {
    case 'dm':
      return `dm:${target.userId}`;
    case 'group':
      return `group:${target.groupId}`;
    case 'e2ee':
      return `e2ee:${target.convId}`;
  }
}

function nameOf(row: { display_name: string | null; username: string }): string {
  return row.display_name || row.username;
}

function byName(a: { display_name: string | null; username: string }, b: typeof a): number {
  return nameOf(a).localeCompare(nameOf(b));
}

export function computeOnlineFriends(rows: readonly FriendRow[]): FriendRow[] {
  return rows.filter((f) => f.online === true && f.status !== 'offline').sort(byName);
}

export function computeSortedFriends(rows: readonly FriendRow[]): FriendRow[] {
  return [...rows].sort((a, b) => Number(b.online === true) - Number(a.online === true) || byName(a, b));
}

export const onlineFriends = derived(friends, computeOnlineFriends);
export const sortedFriends = derived(friends, computeSortedFriends);
export const incomingRequests = derived(friendRequests, (rows) => rows.filter((r) => r.type === 'incoming'));
export const outgoingRequests = derived(friendRequests, (rows) => rows.filter((r) => r.type === 'outgoing'));

export const activeServer = derived([servers, activeServerId], ([rows, id]) =>
  id === null ? null : (rows.find((s) => s.id === id) ?? null),
);
export const activeChannels = derived([channelsByServer, activeServerId], ([map, id]): Channel[] =>
  id === null ? [] : (map[id] ?? []),
);
export const activeCategories = derived([categoriesByServer, activeServerId], ([map, id]): Category[] =>
  id === null ? [] : (map[id] ?? []),
);
export const activeChannel = derived([activeChannels, activeChannelId], ([rows, id]) =>
  id === null ? null : (rows.find((c) => c.id === id) ?? null),
);

const DM_PROFILE_RAIL_KEY = 'kavro.dmProfileRail';

function readDmProfileRail(): boolean {
  try {
    const stored = localStorage.getItem(DM_PROFILE_RAIL_KEY);
    return stored === null ? true : stored === '1';
  } catch {
    return true;
  }
}

// A preference of this browser, not of the account: sign-out keeps it.
export const dmProfileRailOpen = writable(readDmProfileRail());
dmProfileRailOpen.subscribe((open) => {
  try {
    localStorage.setItem(DM_PROFILE_RAIL_KEY, open ? '1' : '0');
  } catch {
    // Storage refused: the choice lasts for this page only.
  }
});

export function toggleDmProfileRail(): void {
  dmProfileRailOpen.update((open) => !open);
}

export interface ToastInput {
  kind: ToastKind;
  message: string;
  ttlMs?: number;
}

export interface ToastQueue extends Readable<readonly Toast[]> {
  push(input: ToastInput): number;
  dismiss(id: number): void;
  clear(): void;
}

export const DEFAULT_TOAST_TTL_MS = 4_000;

function createToastQueue(): ToastQueue {
  const queue = writable<readonly Toast[]>([]);
  let nextId = 1;
  // Only a real removal notifies: the expiry of a toast dismissed by hand stays silent.
  const dismiss = (id: number): void => {
    if (get(queue).some((t) => t.id === id)) queue.update((list) => list.filter((t) => t.id !== id));
  };
  return {
    subscribe: queue.subscribe,
    push(input) {
      const ttlMs = input.ttlMs ?? DEFAULT_TOAST_TTL_MS;
      const toast: Toast = { id: nextId++, kind: input.kind, message: input.message, ttlMs };
      queue.update((list) => [...list, toast]);
      if (toast.ttlMs > 0) setTimeout(() => dismiss(toast.id), toast.ttlMs);
      return toast.id;
    },
    dismiss,
    clear: () => queue.set([]),
  };
}

export const toasts = createToastQueue();
