// The records of encrypted conversations: what this device keeps (opened; the vault seals the
// secret fields at rest) and what the service reports.
import type { Bytes } from './protocol/bytes';
import type { RatchetState } from './protocol/ratchet';

export interface E2eeIdentity {
  id: 'self';
  public_key: Bytes;
  private_key: Bytes;
  created_at: number; // ms
}

// One conversation this device takes part in. The session key itself is never kept: only the
// two chain keys derived from it, so a later reader of the storage cannot rebuild past keys.
export interface E2eeSession extends RatchetState {
  conversation_id: number;
  // The signed-in user whose conversation it is: accounts that share a browser share its database.
  account_id: number;
  version: 2;
  established: boolean; // chains derived; false while an initiator waits for acceptance
  peer_user_id: number;
  peer_device_id: string | null;
  initiator_device_id: string;
  i_am_initiator: boolean;
  last_seen: number; // ms
  initiator_ephemeral_priv?: Bytes; // held by a waiting initiator only
  own_ephemeral_key?: Bytes; // the acceptor's ephemeral public key, sent again by a retried accept
  peer_identity_key?: Bytes;
  verified: boolean;
  // The peer's device came with another identity key than the one pinned for it: sending stops
  // until the user accepts the new key.
  peer_key_changed: boolean;
}

export interface E2eeLocalMessage {
  id: number; // local
  server_id: number | null; // null while an own message waits for the service
  conversation_id: number;
  sender_device_id: string;
  plaintext: string;
  sent_at: number; // seconds
  mine: boolean;
  counter: number;
  pending: boolean; // an own message the service has not confirmed yet
}

// A peer device's identity key as first seen.
export interface E2eePeerPin {
  user_id: number;
  device_id: string;
  identity_key: Bytes;
  pinned_at: number; // ms
}

export type E2eeStatus = 'pending' | 'active' | 'rejected' | 'revoked' | 'delete_pending';

export interface E2eeConversation {
  id: number;
  status: E2eeStatus;
  peer_user_id: number;
  peer_username: string;
  peer_display_name: string;
  peer_avatar_url: string;
  peer_device_id: string | null;
  initiator_device_id: string;
  i_am_initiator: boolean;
  last_message_at: number | null; // seconds
  created_at: number; // seconds
  delete_requested_by: string | null;
  // From the local session: false when there is none.
  verified: boolean;
  has_session: boolean;
  peer_key_changed: boolean;
}

export interface E2eeInvite {
  conversation_id: number;
  initiator_user_id: number;
  initiator_username: string;
  initiator_display_name: string;
  initiator_device_id: string;
  initiator_identity_key: Bytes;
  initiator_ephemeral_key: Bytes;
  created_at: number; // seconds
}
