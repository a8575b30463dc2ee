// The service's rows and pushes of encrypted conversations, read into the client's records.
// Anything malformed is no record.
import { isRecord, numberOf } from '$core/api/payload';
import type { E2eeConversation, E2eeInvite, E2eeStatus } from './e2ee-records';
import { toBytes, type Bytes } from './protocol/bytes';
import { KEY_BYTES } from './protocol/labels';
import { isCounter } from './protocol/ratchet';
import type { SessionFlags } from './vault/e2ee-vault';

const STATUSES: readonly E2eeStatus[] = ['pending', 'active', 'rejected', 'revoked', 'delete_pending'];

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
// Empty texts count as none.
const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value ? value : null);

export const isConversationId = (value: unknown): value is number => isCounter(value);

// A 32-byte key field, or null.
export function keyField(value: unknown): Bytes | null {
  const bytes = toBytes(value);
  return bytes.length === KEY_BYTES ? bytes : null;
}

export function readConversation(raw: unknown, flags: SessionFlags | undefined): E2eeConversation | null {
  if (!isRecord(raw) || !isConversationId(raw.id) || !STATUSES.includes(raw.status as E2eeStatus)) return null;
  const peer = raw.other_user_id;
  if (!isConversationId(peer)) return null;
  return {
    id: raw.id,
    status: raw.status as E2eeStatus,
    peer_user_id: peer,
    peer_username: text(raw.other_username),
    peer_display_name: text(raw.other_display_name),
    peer_avatar_url: text(raw.other_avatar_url),
    peer_device_id: nonEmptyText(raw.peer_device_id),
    initiator_device_id: text(raw.initiator_device_id),
    i_am_initiator: raw.i_am_initiator === true,
    last_message_at: numberOf(raw.last_message_at),
    created_at: numberOf(raw.created_at) ?? 0,
    delete_requested_by: nonEmptyText(raw.delete_requested_by),
    i_requested_delete: raw.i_requested_delete === true,
    verified: flags?.verified ?? false,
    has_session: flags !== undefined,
    peer_notice: flags?.peer_notice ?? null,
    undecryptable: flags?.undecryptable ?? 0,
  };
}

// Newest activity first.
export function byActivity(a: E2eeConversation, b: E2eeConversation): number {
  return (b.last_message_at ?? b.created_at) - (a.last_message_at ?? a.created_at);
}

// The invite as the service pushes it; what this device knows of its device is added by the caller.
export function readInvite(raw: unknown, nowSeconds: number): Omit<E2eeInvite, 'device_notice'> | null {
  if (!isRecord(raw) || !isConversationId(raw.conversation_id) || !isConversationId(raw.initiator_user_id)) return null;
  const identityKey = keyField(raw.initiator_identity_key);
  const ephemeralKey = keyField(raw.initiator_ephemeral_key);
  const device = nonEmptyText(raw.initiator_device_id);
  if (!identityKey || !ephemeralKey || !device) return null;
  return {
    conversation_id: raw.conversation_id,
    initiator_user_id: raw.initiator_user_id,
    initiator_username: text(raw.initiator_username),
    initiator_display_name: text(raw.initiator_display_name),
    initiator_device_id: device,
    initiator_identity_key: identityKey,
    initiator_ephemeral_key: ephemeralKey,
    created_at: numberOf(raw.created_at) ?? nowSeconds,
  };
}

// What "e2ee:conversation:accepted" brings the initiator; the list rows of an active
// conversation bring the same, for an initiator that missed the push.
export interface Acceptance {
  conversation_id: number;
  peer_device_id: string;
  peer_identity_key: Bytes;
  peer_ephemeral_key: Bytes;
}

export function readAcceptance(raw: unknown, idField: 'conversation_id' | 'id' = 'conversation_id'): Acceptance | null {
  if (!isRecord(raw) || !isConversationId(raw[idField])) return null;
  const device = nonEmptyText(raw.peer_device_id);
  const identityKey = keyField(raw.peer_identity_key);
  const ephemeralKey = keyField(raw.peer_ephemeral_key);
  if (!device || !identityKey || !ephemeralKey) return null;
  return {
    conversation_id: raw[idField] as number,
    peer_device_id: device,
    peer_identity_key: identityKey,
    peer_ephemeral_key: ephemeralKey,
  };
}
