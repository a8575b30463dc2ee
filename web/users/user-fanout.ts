// Spreads a change to one user over every list that holds that user, so that each view showing
// them updates. A list is replaced as a whole, and only when it holds the user: the others stay
// the same value and their subscribers stay quiet.
import type { Activity, FriendRequestRow, FriendRow, ServerMember, User, UserStatus } from '$core/records';
import { patchById, patchEveryList, setIfChanged } from '$core/store-maps';
import { conversations, friendRequests, friends, groupMembersByGroup, serverMembersByServer } from '$core/stores';

export type ProfileField = 'display_name' | 'about' | 'avatar_url' | 'banner_url' | 'custom_status';
// The profile fields a "user:updated" push carries; a field present as null clears it.
export type ProfileChange = Partial<Pick<User, ProfileField>>;

// What a "presence:update" says about another user.
export interface Presence {
  online: boolean;
  status: UserStatus;
  // Undefined keeps the custom status the list already holds.
  customStatus: string | undefined;
}

const heldStatuses: readonly UserStatus[] = ['online', 'idle', 'dnd', 'offline'];

// Someone not online is "offline" whatever status the push names.
export function presenceOf(payload: { online?: unknown; status?: unknown; custom_status?: unknown }): Presence {
  const online = Boolean(payload.online);
  const named = heldStatuses.find((s) => s === payload.status);
  return {
    online,
    status: online ? (named ?? 'online') : 'offline',
    customStatus: typeof payload.custom_status === 'string' ? payload.custom_status : undefined,
  };
}

// The own record is not among these: its rules differ, and user-events applies them.
export function spreadProfileChange(userId: number, change: ProfileChange): void {
  const merge = <T>(row: T): T => ({ ...row, ...change });
  setIfChanged(friends, (rows) => patchById(rows, userId, merge));
  setIfChanged(serverMembersByServer, (map) => patchEveryList(map, userId, merge));
  setIfChanged(groupMembersByGroup, (map) => patchEveryList(map, userId, merge));
  // Direct-message rows and request rows show only the name and the picture.
  const shown: ProfileChange = {};
  if (Object.hasOwn(change, 'display_name')) shown.display_name = change.display_name ?? null;
  if (Object.hasOwn(change, 'avatar_url')) shown.avatar_url = change.avatar_url ?? null;
  if (Object.keys(shown).length === 0) return;
  setIfChanged(conversations, (rows) =>
    rows.some((c) => c.type === 'dm' && c.other_user_id === userId)
      ? rows.map((c) => (c.type === 'dm' && c.other_user_id === userId ? { ...c, ...shown } : c))
      : rows,
  );
  setIfChanged(friendRequests, (rows) => patchById(rows, userId, merge));
}

function withPresence<T extends FriendRow | ServerMember | FriendRequestRow>(row: T, presence: Presence): T {
  return {
    ...row,
    online: presence.online,
    status: presence.status,
    custom_status: presence.customStatus ?? row.custom_status ?? null,
  };
}

// Group members and direct-message rows carry no presence, so only these lists change. A friend
// who goes offline loses the activity; member and request rows keep theirs.
export function spreadPresence(userId: number, presence: Presence): void {
  setIfChanged(friends, (rows) =>
    patchById(rows, userId, (f) => ({
      ...withPresence(f, presence),
      activity: presence.online ? f.activity : null,
      activities: presence.online ? f.activities : [],
    })),
  );
  setIfChanged(serverMembersByServer, (map) => patchEveryList(map, userId, (m) => withPresence(m, presence)));
  setIfChanged(friendRequests, (rows) => patchById(rows, userId, (r) => withPresence(r, presence)));
}

// What another user now shares: the first activity and the list, in the friend row and in every
// server's member list. The own record's stores are user-events' to set.
export function spreadActivities(userId: number, activities: Activity[]): void {
  const withActivities = <T extends FriendRow | ServerMember>(row: T): T => ({
    ...row,
    activity: activities[0] ?? null,
    activities,
  });
  setIfChanged(friends, (rows) => patchById(rows, userId, withActivities));
  setIfChanged(serverMembersByServer, (map) => patchEveryList(map, userId, withActivities));
}
