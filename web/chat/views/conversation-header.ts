// What the header of a direct or group chat shows besides names: the group's picture and the
// friend's line under the name.
import type { FriendRow } from '../../core/records';
import type { PictureResolver } from '../../views/kit/people/picture-source';

const STORED_MEDIA = '/api/media/';

// A stored icon is named by the id after its last "/"; an id that is no id shows no picture.
export function groupIconAddress(iconUrl: string | null | undefined, resolve: PictureResolver): string {
  if (!iconUrl) return '';
  if (!iconUrl.startsWith(STORED_MEDIA)) return resolve(iconUrl);
  const id = Number(iconUrl.slice(iconUrl.lastIndexOf('/') + 1));
  return Number.isInteger(id) && id > 0 ? resolve(`${STORED_MEDIA}${id}`) : '';
}

export type FriendLine =
  | { kind: 'activity'; name: string }
  | { kind: 'text'; text: string }
  | { kind: 'key'; key: string };

export function friendLine(friend: Pick<FriendRow, 'activity' | 'online' | 'custom_status'>): FriendLine {
  if (friend.activity?.name) return { kind: 'activity', name: friend.activity.name };
  if (!friend.online) return { kind: 'key', key: 'common.offline' };
  return friend.custom_status ? { kind: 'text', text: friend.custom_status } : { kind: 'key', key: 'common.online' };
}
