// The records as stored: the opened records of e2ee-records.ts with every secret field sealed
// under a name of its store, record and field.
import type { E2eeIdentity, E2eeLocalMessage, E2eePendingMessage, E2eeSession } from '../e2ee-records';
import type { Bytes } from '../protocol/bytes';
import { KEY_BYTES } from '../protocol/labels';
import type { SkippedKey } from '../protocol/ratchet';
import { fieldName, VaultError, type FieldSealer, type SealedField } from './field-sealing';
import { IDENTITY, MESSAGES, SESSIONS } from './e2ee-db';

export type StoredIdentity = Omit<E2eeIdentity, 'private_key'> & { private_key: SealedField };

type SessionSecrets = 'initiator_ephemeral_priv' | 'send_chain_key' | 'recv_chain_key' | 'skipped';
type SessionSince2 = 'peer_notice' | 'synced_to' | 'undecryptable';
export type StoredSession = Omit<E2eeSession, SessionSecrets | SessionSince2> &
  Partial<Pick<E2eeSession, SessionSince2>> & {
    initiator_ephemeral_priv?: SealedField;
    send_chain_key?: SealedField;
    recv_chain_key?: SealedField;
    skipped: SealedField;
    // How the first databases kept a key change of the peer's device.
    peer_key_changed?: boolean;
  };

export interface Outbox {
  ciphertext: Bytes;
  nonce: Bytes;
}

// A message as the database holds it, under a key of its own. A peer's message this device could
// not decrypt is kept as a marker without text, in its slot, until its text opens after all.
export type StoredMessage = Omit<E2eeLocalMessage, 'id' | 'plaintext'> & {
  id?: number;
  server_id: number | null; // null while an own message waits for the service
  pending: boolean;
  plaintext?: SealedField;
  undecryptable?: true;
  slot: string;
  // What was sent for an own message still pending, so that a retry sends the very same bytes.
  outbox?: Outbox;
};

// A message the list shows: one the service has confirmed, with its text.
export type ShownMessage = StoredMessage & { server_id: number; plaintext: SealedField };

export const isShown = (stored: StoredMessage): stored is ShownMessage =>
  stored.server_id !== null && !stored.pending && !stored.undecryptable && stored.plaintext !== undefined;

const identityField = (field: string) => fieldName(IDENTITY, 'self', field);
const sessionField = (conversationId: number, field: string) => fieldName(SESSIONS, conversationId, field);

// "12:out:3": the record of the third own message of conversation 12.
export function messageSlot(conversationId: number, mine: boolean, counter: number): string {
  return `${conversationId}:${mine ? 'out' : 'in'}:${counter}`;
}
const plaintextField = (slot: string) => fieldName(MESSAGES, slot, 'plaintext');

export async function sealIdentity(sealer: FieldSealer, identity: E2eeIdentity): Promise<StoredIdentity> {
  return { ...identity, private_key: await sealer.seal(identity.private_key, identityField('private_key')) };
}

export async function openIdentity(sealer: FieldSealer, stored: StoredIdentity): Promise<E2eeIdentity> {
  return { ...stored, private_key: await sealer.open(stored.private_key, identityField('private_key')) };
}

const SKIPPED_ENTRY = 8 + KEY_BYTES;

function encodeSkipped(skipped: SkippedKey[]): Bytes {
  const out = new Uint8Array(skipped.length * SKIPPED_ENTRY);
  const view = new DataView(out.buffer);
  skipped.forEach(({ n, key }, i) => {
    view.setUint32(i * SKIPPED_ENTRY, Math.floor(n / 2 ** 32));
    view.setUint32(i * SKIPPED_ENTRY + 4, n % 2 ** 32);
    out.set(key, i * SKIPPED_ENTRY + 8);
  });
  return out as Bytes;
}

function decodeSkipped(bytes: Bytes): SkippedKey[] {
  if (bytes.length % SKIPPED_ENTRY !== 0) throw new VaultError('sealed_field_invalid');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const skipped: SkippedKey[] = [];
  for (let at = 0; at < bytes.length; at += SKIPPED_ENTRY) {
    const n = view.getUint32(at) * 2 ** 32 + view.getUint32(at + 4);
    skipped.push({ n, key: bytes.slice(at + 8, at + SKIPPED_ENTRY) as Bytes });
  }
  return skipped;
}

async function sealOptional(sealer: FieldSealer, bytes: Bytes | undefined, name: string) {
  return bytes ? sealer.seal(bytes, name) : undefined;
}

async function openOptional(sealer: FieldSealer, value: SealedField | undefined, name: string) {
  return value === undefined ? undefined : sealer.open(value, name);
}

function withoutUndefined<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T;
}

export async function sealSession(sealer: FieldSealer, session: E2eeSession): Promise<StoredSession> {
  const id = session.conversation_id;
  return withoutUndefined({
    ...session,
    initiator_ephemeral_priv: await sealOptional(
      sealer,
      session.initiator_ephemeral_priv,
      sessionField(id, 'initiator_ephemeral_priv'),
    ),
    send_chain_key: await sealOptional(sealer, session.send_chain_key, sessionField(id, 'send_chain_key')),
    recv_chain_key: await sealOptional(sealer, session.recv_chain_key, sessionField(id, 'recv_chain_key')),
    skipped: await sealer.seal(encodeSkipped(session.skipped), sessionField(id, 'skipped')),
  });
}

export async function openSession(sealer: FieldSealer, stored: StoredSession): Promise<E2eeSession> {
  const id = stored.conversation_id;
  const { peer_key_changed: legacyKeyChanged, ...rest } = stored;
  return withoutUndefined({
    ...rest,
    peer_notice: stored.peer_notice ?? (legacyKeyChanged ? 'key_changed' : null),
    synced_to: stored.synced_to ?? 0,
    undecryptable: stored.undecryptable ?? 0,
    initiator_ephemeral_priv: await openOptional(
      sealer,
      stored.initiator_ephemeral_priv,
      sessionField(id, 'initiator_ephemeral_priv'),
    ),
    send_chain_key: await openOptional(sealer, stored.send_chain_key, sessionField(id, 'send_chain_key')),
    recv_chain_key: await openOptional(sealer, stored.recv_chain_key, sessionField(id, 'recv_chain_key')),
    skipped: decodeSkipped(await sealer.open(stored.skipped, sessionField(id, 'skipped'))),
  });
}

// What a message record holds besides its sealed text.
export type MessageFields = Omit<StoredMessage, 'id' | 'plaintext' | 'slot' | 'outbox' | 'undecryptable'>;

export async function sealMessageRecord(
  sealer: FieldSealer,
  message: MessageFields & { plaintext: string },
  outbox?: Outbox,
): Promise<StoredMessage> {
  const slot = messageSlot(message.conversation_id, message.mine, message.counter);
  const plaintext = await sealer.sealText(message.plaintext, plaintextField(slot));
  const stored: StoredMessage = { ...message, slot, plaintext };
  if (outbox) stored.outbox = outbox;
  return stored;
}

// The marker of a peer's message that did not decrypt.
export function undecryptableRecord(message: Omit<MessageFields, 'mine' | 'pending'>): StoredMessage {
  return {
    ...message,
    mine: false,
    pending: false,
    undecryptable: true,
    slot: messageSlot(message.conversation_id, false, message.counter),
  };
}

// The sealed text of a record; the slot is derived again rather than trusted: a record moved to
// another slot does not open.
async function openText(sealer: FieldSealer, stored: StoredMessage): Promise<string> {
  const name = plaintextField(messageSlot(stored.conversation_id, stored.mine, stored.counter));
  if (name !== plaintextField(stored.slot) || stored.plaintext === undefined)
    throw new VaultError('sealed_field_invalid');
  return sealer.openText(stored.plaintext, name);
}

export async function openShownMessage(sealer: FieldSealer, stored: ShownMessage): Promise<E2eeLocalMessage> {
  return {
    id: stored.server_id,
    conversation_id: stored.conversation_id,
    sender_device_id: stored.sender_device_id,
    plaintext: await openText(sealer, stored),
    sent_at: stored.sent_at,
    mine: stored.mine,
    counter: stored.counter,
  };
}

export async function openPendingMessage(sealer: FieldSealer, stored: StoredMessage): Promise<E2eePendingMessage> {
  return {
    conversation_id: stored.conversation_id,
    counter: stored.counter,
    plaintext: await openText(sealer, stored),
    sent_at: stored.sent_at,
  };
}
