// The chat service's pushes about friends, requests and new direct chats, applied to the stores.
// Presence and profile pushes have their own handlers (user-events), which spread them further.
import type { Socket } from 'socket.io-client';
import type { DmConversation, FriendRequestRow } from '$core/records';
import { conversations, friendRequests, friends, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { isUserRecord, normalizeFriend, setNickname } from './friends.service';

type PushSocket = Pick<Socket, 'on' | 'off'>;
type Payload = Record<string, unknown> | null | undefined;

// A friend id as a number or its text; anything else is no id.
function numberOf(value: unknown): number | null {
  if (typeof value !== 'number' && (typeof value !== 'string' || value.trim() === '')) return null;
  const id = Number(value);
  return Number.isFinite(id) ? id : null;
}

function isDmRow(value: unknown): value is DmConversation {
  if (typeof value !== 'object' || value === null) return false;
  const row = value as Record<string, unknown>;
  return row.type === 'dm' && typeof row.id === 'number' && typeof row.other_user_id === 'number';
}

const nameOf = (row: Record<string, unknown>): string =>
  (typeof row.display_name === 'string' && row.display_name) || String(row.username ?? '');

export function bindFriendEvents(socket: PushSocket): () => void {
  const handlers: Record<string, (payload: Payload) => void> = {
    'friend:request-received': (p) => {
      const sender = p?.sender;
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
      const friend = p?.friend;
      if (!isUserRecord(friend)) return;
      friends.update((rows) => [...rows.filter((f) => f.id !== friend.id), normalizeFriend(friend)]);
      friendRequests.update((rows) =>
        rows.some((r) => r.id === friend.id) ? rows.filter((r) => r.id !== friend.id) : rows,
      );
    },
    'friend:removed': (p) => {
      const id = numberOf(p?.friendId);
      if (id === null) return;
      friends.update((rows) => (rows.some((f) => f.id === id) ? rows.filter((f) => f.id !== id) : rows));
    },
    'friend:nicknameChanged': (p) => {
      const id = numberOf(p?.friendId);
      if (id !== null) setNickname(id, typeof p?.nickname === 'string' ? p.nickname : null);
    },
    'conversation:created': (p) => {
      const row = p?.conversation;
      if (!isDmRow(row)) return;
      conversations.update((rows) => [
        row,
        ...rows.filter((c) => !(c.type === 'dm' && c.other_user_id === row.other_user_id)),
      ]);
    },
  };
  for (const [event, handler] of Object.entries(handlers)) socket.on(event, handler);
  return () => {
    for (const [event, handler] of Object.entries(handlers)) socket.off(event, handler);
  };
}
