// Friends and friend requests over the chat socket. Loads keep the previous lists on failure and
// only log; the request operations reject into the calling view, which shows or logs the text.
import { emitAck as chatEmitAck } from '$core/api/sockets';
import type { FriendRequestRow, FriendRow } from '$core/records';
import { friendRequests, friends, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { cutToLength } from '../../users/users.service';
import { failureText } from '$core/report-error';

export const nicknameMaxLength = 32;

// Fixed in the code: it does not follow the chosen language.
export const blankFriendNameText = 'Kullanıcı adı boş olamaz.';

type Payload = Record<string, unknown>;

export function isUserRecord(value: unknown): value is Payload & { id: number } {
  return typeof value === 'object' && value !== null && Number.isFinite((value as Payload).id);
}

// Someone not online is "offline", whatever status the record names. A record without a
// nickname (a new friend) has none.
export function normalizeFriend(raw: Payload & { id: number }): FriendRow {
  const online = Boolean(raw.online);
  const status = online ? raw.status || raw.user_status || 'online' : 'offline';
  const nickname = typeof raw.nickname === 'string' ? raw.nickname : null;
  return { ...raw, online, status, nickname } as FriendRow;
}

export interface FriendServiceDeps {
  emitAck: typeof chatEmitAck;
}

export function createFriendService(deps: FriendServiceDeps) {
  async function refreshFriends(): Promise<void> {
    try {
      const ack = await deps.emitAck<{ friends?: unknown }>('friend:list');
      const rows = Array.isArray(ack?.friends) ? ack.friends.filter(isUserRecord) : [];
      friends.set(rows.map(normalizeFriend));
    } catch (error) {
      console.warn('[friends] refresh failed:', failureText(error));
    }
  }

  async function refreshFriendRequests(): Promise<void> {
    try {
      const ack = await deps.emitAck<{ requests?: unknown }>('friend:requests');
      const rows = Array.isArray(ack?.requests) ? ack.requests.filter(isUserRecord) : [];
      friendRequests.set(rows as unknown as FriendRequestRow[]);
    } catch (error) {
      console.warn('[friends] requests refresh failed:', failureText(error));
    }
  }

  async function sendFriendRequest(username: string): Promise<void> {
    const name = username.trim();
    if (name === '') throw new Error(blankFriendNameText);
    await deps.emitAck('friend:request', name);
    toasts.push({ kind: 'success', message: translate('toasts.friendRequestSent', { name }) });
    void refreshFriendRequests();
  }

  // The stores change when "friend:accepted" arrives, on this device and the others alike.
  async function acceptFriendRequest(userId: number): Promise<void> {
    await deps.emitAck('friend:accept', userId);
  }

  // Declines an incoming request or cancels an own outgoing one.
  async function declineFriendRequest(userId: number): Promise<void> {
    await deps.emitAck('friend:decline', userId);
    friendRequests.update((rows) => (rows.some((r) => r.id === userId) ? rows.filter((r) => r.id !== userId) : rows));
  }

  async function removeFriend(userId: number): Promise<void> {
    await deps.emitAck('friend:remove', userId);
    friends.update((rows) => (rows.some((f) => f.id === userId) ? rows.filter((f) => f.id !== userId) : rows));
  }

  // An empty text removes the nickname; the service's answer is what is stored.
  async function setFriendNickname(friendId: number, text: string | null | undefined): Promise<string | null> {
    const nickname = cutToLength((text ?? '').trim(), nicknameMaxLength);
    const ack = await deps.emitAck<{ nickname?: unknown }>('friend:setNickname', { friendId, nickname });
    const stored = typeof ack?.nickname === 'string' ? ack.nickname : null;
    setNickname(friendId, stored);
    return stored;
  }

  return {
    refreshFriends,
    refreshFriendRequests,
    sendFriendRequest,
    acceptFriendRequest,
    declineFriendRequest,
    removeFriend,
    setFriendNickname,
  };
}

export function setNickname(friendId: number, nickname: string | null): void {
  friends.update((rows) =>
    rows.some((f) => f.id === friendId) ? rows.map((f) => (f.id === friendId ? { ...f, nickname } : f)) : rows,
  );
}

export type FriendService = ReturnType<typeof createFriendService>;

export const friendService: FriendService = createFriendService({ emitAck: chatEmitAck });

export const {
  refreshFriends,
  refreshFriendRequests,
  sendFriendRequest,
  acceptFriendRequest,
  declineFriendRequest,
  removeFriend,
  setFriendNickname,
} = friendService;
