// What the friends view derives from the lists: the search rule and each row's second line.
import type { FriendRow } from '$core/records';
import type { NicknameMap } from '$kit/people/display-name';

export type FriendsTab = 'online' | 'all' | 'pending' | 'add';

// A blank search keeps everyone; otherwise the nickname, display name or user name must hold it.
export function searchFriends(rows: readonly FriendRow[], query: string, nicknames: NicknameMap): readonly FriendRow[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return rows;
  return rows.filter((f) =>
    [nicknames[f.id], f.nickname, f.display_name, f.username].some(
      (name) => typeof name === 'string' && name.toLowerCase().includes(needle),
    ),
  );
}

export type FriendRowLine =
  | { kind: 'activity'; name: string; type: string; startedAt: number | null }
  | { kind: 'text'; text: string }
  | { kind: 'key'; key: 'common.online' | 'common.offline' };

// The activity first, then the custom status, then whether the friend is online.
export function friendRowLine(friend: Pick<FriendRow, 'activity' | 'custom_status' | 'online'>): FriendRowLine {
  const activity = friend.activity;
  if (activity?.name) {
    const startedAt = Number.isFinite(activity.started_at) ? (activity.started_at as number) : null;
    return { kind: 'activity', name: activity.name, type: activity.activity_type, startedAt };
  }
  if (friend.custom_status) return { kind: 'text', text: friend.custom_status };
  return { kind: 'key', key: friend.online ? 'common.online' : 'common.offline' };
}
