// Friends and friend requests over the chat socket. Loads keep the previous lists on failure and
// only log; the request operations reject into the calling view, which shows or logs the text.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, numberOf, type Payload } from '$core/api/payload';
import type { FriendRequestRow, FriendRow } from '$core/records';
import { failureText } from '$core/report-error';
import { patchById, setIfChanged, withoutId } from '$core/store-maps';
import { friendRequests, friends, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { cutToLength } from '$core/text-length';

export const nicknameMaxLength = 32;

// Fixed in the code: it does not follow the chosen language.
export const blankFriendNameText = 'Kullanıcı adı boş olamaz.';

export function isUserRecord(value: unknown): value is Payload & { id: number } {
  return isRecord(value) && numberOf(value.id) !== null;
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
  link: ChatLink;
}

export function createFriendService({ link }: FriendServiceDeps) {
  async function refreshFriends(): Promise<void> {
    try {
      const ack = await link.emitAck('friend:list');
      const rows = Array.isArray(ack?.friends) ? ack.friends.filter(isUserRecord) : [];
      friends.set(rows.map(normalizeFriend));
    } catch (error) {
      console.warn('[friends] refresh failed:', failureText(error));
    }
  }

  async function refreshFriendRequests(): Promise<void> {
    try {
      const ack = await link.emitAck('friend:requests');
      const rows = Array.isArray(ack?.requests) ? ack.requests.filter(isUserRecord) : [];
      friendRequests.set(rows as unknown as FriendRequestRow[]);
    } catch (error) {
      console.warn('[friends] requests refresh failed:', failureText(error));
    }
  }

  async function sendFriendRequest(username: string): Promise<void> {
    const name = username.trim();
    if (name === '') throw new Error(blankFriendNameText);
    await link.emitAck('friend:request', name);
    toasts.push({ kind: 'success', message: translate('toasts.friendRequestSent', { name }) });
    void refreshFriendRequests();
  }

  // The stores change when "friend:accepted" arrives, on this device and the others alike.
  async function acceptFriendRequest(userId: number): Promise<void> {
    await link.emitAck('friend:accept', userId);
  }

  // Declines an incoming request or cancels an own outgoing one.
  async function declineFriendRequest(userId: number): Promise<void> {
    await link.emitAck('friend:decline', userId);
    setIfChanged(friendRequests, (rows) => withoutId(rows, userId));
  }

  async function removeFriend(userId: number): Promise<void> {
    await link.emitAck('friend:remove', userId);
    setIfChanged(friends, (rows) => withoutId(rows, userId));
  }

  // An empty text removes the nickname; the service's answer is what is stored.
  async function setFriendNickname(friendId: number, text: string | null | undefined): Promise<string | null> {
    const nickname = cutToLength((text ?? '').trim(), nicknameMaxLength);
    const ack = await link.emitAck('friend:setNickname', { friendId, nickname });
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
  setIfChanged(friends, (rows) => patchById(rows, friendId, (f) => ({ ...f, nickname })));
}

export type FriendService = ReturnType<typeof createFriendService>;

export const friendService: FriendService = createFriendService({ link: chatLink });
