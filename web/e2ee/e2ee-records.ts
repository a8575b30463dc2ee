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
  // The peer's device is not the one the user knew, or came with another key: sending stops until
  // the user trusts it.
  peer_notice: DeviceNotice;
  // The service's message id up to which this device has gone through every ciphertext.
  synced_to: number;
  // Messages of the peer this device could not decrypt (kept as markers among the messages).
  undecryptable: number;
}

// What this device knows of a peer device that brings an invite or an acceptance: nothing to
// say (a device seen before with the same key, or the first device of a peer never met), a
// device the user has not seen for a peer it knows, or a known device with another key.
export type DeviceNotice = 'new_device' | 'key_changed' | 'verified_key_changed' | null;

// A message of a conversation as the list shows it, in the conversation's order: `id` is the
// service's message id (the vault's own record key stays inside the vault).
export interface E2eeLocalMessage {
  id: number;
  conversation_id: number;
  sender_device_id: string;
  plaintext: string;
  sent_at: number; // seconds
  mine: boolean;
  counter: number;
}

// An own message the service has not confirmed: held with the very bytes sent, to be sent again.
export interface E2eePendingMessage {
  conversation_id: number;
  counter: number;
  plaintext: string;
  sent_at: number; // seconds, this device's clock
}

// A peer device's identity key as first trusted; `verified` once the user compared the safety
// number of a conversation with it.
export interface E2eePeerPin {
  user_id: number;
  device_id: string;
  identity_key: Bytes;
  pinned_at: number; // ms
  verified?: boolean;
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
  // The deletion was asked for from one of this user's devices.
  i_requested_delete: boolean;
  // From the local session: false when there is none.
  verified: boolean;
  has_session: boolean;
  peer_notice: DeviceNotice;
  undecryptable: number;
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
  // Shown on the invite before the user accepts it.
  device_notice: DeviceNotice;
}
