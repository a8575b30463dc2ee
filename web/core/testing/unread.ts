// Unread state as arriving messages leave it: `count` messages, the first one `firstId`.
import { countUnread, type UnreadPlace } from '../unread';

export function seedUnread(place: UnreadPlace, count: number, firstId = 1): void {
  for (let i = 0; i < count; i += 1) countUnread(place, firstId + i);
}
