// What the encrypted-conversation views show for a conversation, from its row and this device.
// Pure: the views only render these answers.
import type { DeviceNotice, E2eeConversation } from '../e2ee-records';

// The other side as an avatar draws it.
export function peerAvatar(c: E2eeConversation) {
  return {
    id: c.peer_user_id,
    username: c.peer_username,
    display_name: c.peer_display_name || null,
    avatar_url: c.peer_avatar_url || null,
    status: 'online' as const,
  };
}

// This device is the bound device of its own side.
export function isBoundHere(c: E2eeConversation, deviceId: string): boolean {
  return (c.i_am_initiator ? c.initiator_device_id : c.peer_device_id) === deviceId;
}

export type ChatBody =
  | 'elsewhere' // bound to another device of this user
  | 'pending' // the initiator waits for the other side
  | 'rejected'
  | 'revoked'
  | 'lost' // bound here, but this device no longer holds the session (its storage was cleared)
  | 'open'; // the messages and the composer (active, or read-only while deletion is pending)

export function chatBody(c: E2eeConversation, deviceId: string): ChatBody {
  if (!isBoundHere(c, deviceId)) return 'elsewhere';
  if (c.status === 'rejected') return 'rejected';
  if (c.status === 'revoked') return 'revoked';
  if (!c.has_session) return 'lost';
  return c.status === 'pending' ? 'pending' : 'open';
}

// The status line of a list row.
export function listStatusKey(c: E2eeConversation): string {
  switch (c.status) {
    case 'pending':
      return 'e2ee.list.pending';
    case 'rejected':
      return 'e2ee.list.rejected';
    case 'revoked':
      return 'e2ee.list.revoked';
    case 'delete_pending':
      return 'e2ee.list.deletePending';
    default:
      return 'e2ee.list.thisDeviceOnly';
  }
}

export function rowOpacity(c: E2eeConversation): number {
  if (c.status === 'pending') return 0.7;
  return c.status === 'revoked' || c.status === 'rejected' ? 0.5 : 1;
}

// Active conversations are wiped on both sides only with the other side's approval.
export function deleteNeedsApproval(c: E2eeConversation): boolean {
  return c.status === 'active' || c.status === 'delete_pending';
}

export type DeletionBanner = 'none' | 'asked' | 'waiting';

// Only the other side may approve: a request from this user's side (this device or another of
// its devices) waits, with the way to withdraw it. Shown where the conversation is open.
export function deletionBanner(c: E2eeConversation, deviceId: string): DeletionBanner {
  if (c.status !== 'delete_pending' || chatBody(c, deviceId) !== 'open') return 'none';
  return c.delete_requested_by !== null && !c.i_requested_delete ? 'asked' : 'waiting';
}

export function composerPlaceholderKey(c: E2eeConversation): string {
  return c.status === 'delete_pending' ? 'e2ee.delete.composerDisabled' : 'e2ee.chat.placeholder';
}

export function canCompose(c: E2eeConversation, deviceId: string): boolean {
  return c.status === 'active' && c.peer_notice === null && chatBody(c, deviceId) === 'open';
}

export function showVerify(c: E2eeConversation, deviceId: string): boolean {
  return c.status === 'active' && chatBody(c, deviceId) === 'open';
}

// The line an invite card shows under its text, before the user accepts it.
export function inviteNoticeKey(notice: DeviceNotice): string | null {
  switch (notice) {
    case 'new_device':
      return 'e2ee.invites.newDevice';
    case 'key_changed':
      return 'e2ee.invites.keyChanged';
    case 'verified_key_changed':
      return 'e2ee.invites.verifiedKeyChanged';
    default:
      return null;
  }
}

// The banner of a conversation whose peer device waits for the user's trust: its title, body
// and button, and whether the user had verified the device's earlier key.
export function peerNoticeBanner(notice: DeviceNotice) {
  if (notice === null) return null;
  if (notice === 'new_device') {
    return {
      title: 'e2ee.newDevice.title',
      body: 'e2ee.newDevice.body',
      accept: 'e2ee.newDevice.accept',
      wasVerified: false,
    };
  }
  return {
    title: 'e2ee.keyChange.title',
    body: 'e2ee.keyChange.body',
    accept: 'e2ee.keyChange.accept',
    wasVerified: notice === 'verified_key_changed',
  };
}

const START_ERRORS: Record<string, string> = {
  peer_has_no_devices: 'e2ee.start.peerNoDevices',
  not_friends: 'e2ee.start.notFriends',
  forbidden: 'e2ee.start.notFriends',
  device_not_registered: 'e2ee.start.deviceNotReady',
  device_required: 'e2ee.start.deviceNotReady',
  self_not_allowed: 'e2ee.start.selfNotAllowed',
};

// The toast text key of a failed start, or null for "Couldn't send invite (code)".
export function startErrorKey(code: string): string | null {
  return START_ERRORS[code] ?? null;
}

// The twelve groups of a safety number, each shown in its own block.
export const safetyGroups = (number: string): string[] => number.split(' ');

// The local hour and minute of a time in seconds, two digits each.
export function bubbleTime(sentAtSeconds: number): string {
  const at = new Date(sentAtSeconds * 1000);
  return `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
}

interface Candidate {
  online: boolean;
  username: string;
  display_name: string | null;
}

// The friends a conversation may start with: those online whose name holds the search text.
export function startCandidates<T extends Candidate>(friends: readonly T[], query: string): T[] {
  const needle = query.trim().toLowerCase();
  return friends.filter(
    (f) =>
      f.online &&
      (!needle || (f.display_name ?? '').toLowerCase().includes(needle) || f.username.toLowerCase().includes(needle)),
  );
}
