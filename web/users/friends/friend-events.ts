// The chat service's pushes about friends, requests and new direct chats, applied to the stores.
// Presence and profile pushes have their own handlers (user-events), which spread them further.
import { isRecord, toId, type Payload } from '$core/api/payload';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import type { DmConversation, FriendRequestRow } from '$core/records';
import { setIfChanged, withoutId } from '$core/store-maps';
import { conversations, friendRequests, friends, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { isUserRecord, normalizeFriend, setNickname } from './friends.service';

function isDmRow(value: unknown): value is DmConversation {
  return (
    isRecord(value) && value.type === 'dm' && typeof value.id === 'number' && typeof value.other_user_id === 'number'
  );
}

const nameOf = (row: Payload): string =>
  (typeof row.display_name === 'string' && row.display_name) || String(row.username ?? '');

export function bindFriendEvents(socket: PushSocket): () => void {
  return bindChatPushes(socket, {
    'friend:request-received': (p) => {
      const sender = p.sender;
      if (!isUserRecord(sender)) return;
      friendRequests.update((rows) =>
        rows.some((r) => r.type === 'incoming' && r.id === sender.id)
          ? rows
          : [...rows, { ...sender, type: 'incoming' } as FriendRequestRow],
      );
      toasts.push({ kind: 'info', message: translate('toasts.friendRequestReceived', { name: nameOf(sender) }) });
    },
    // Also the answer to an accept made here: the service sends it to both sides.
    'friend:accepted': (p) => {
      const friend = p.friend;
      if (!isUserRecord(friend)) return;
      friends.update((rows) => [...rows.filter((f) => f.id !== friend.id), normalizeFriend(friend)]);
      setIfChanged(friendRequests, (rows) => withoutId(rows, friend.id));
    },
    'friend:removed': (p) => {
      const id = toId(p.friendId);
      if (id !== null) setIfChanged(friends, (rows) => withoutId(rows, id));
    },
    'friend:nicknameChanged': (p) => {
      const id = toId(p.friendId);
      if (id !== null) setNickname(id, typeof p.nickname === 'string' ? p.nickname : null);
    },
    'conversation:created': (p) => {
      const row = p.conversation;
      if (!isDmRow(row)) return;
      conversations.update((rows) => [
        row,
        ...rows.filter((c) => !(c.type === 'dm' && c.other_user_id === row.other_user_id)),
      ]);
    },
  });
}
