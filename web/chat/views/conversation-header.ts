// The friend's line under the name in the header of a direct chat.
import type { FriendRow } from '$core/records';

export type FriendLine =
  { kind: 'activity'; name: string; type: string } | { kind: 'text'; text: string } | { kind: 'key'; key: string };

// `presenceKnown`: false while the chat socket is down, when what the friend does now is unknown.
export function friendLine(
  friend: Pick<FriendRow, 'activity' | 'online' | 'custom_status'>,
  presenceKnown: boolean,
): FriendLine {
  if (!presenceKnown) return { kind: 'key', key: 'connection.presenceUnknown' };
  if (friend.activity?.name)
    return { kind: 'activity', name: friend.activity.name, type: friend.activity.activity_type };
  if (!friend.online) return { kind: 'key', key: 'common.offline' };
  return friend.custom_status ? { kind: 'text', text: friend.custom_status } : { kind: 'key', key: 'common.online' };
}
