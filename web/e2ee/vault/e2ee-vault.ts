// Everything this device keeps of its encrypted conversations, sealed at rest. Callers serialise
// the read-change-write of one conversation with its lock (conversation-lock.ts); the vault makes
// each write atomic: a ratchet step and the message it produced commit in one transaction.
import type {
  DeviceNotice,
  E2eeIdentity,
  E2eeLocalMessage,
  E2eePeerPin,
  E2eePendingMessage,
  E2eeSession,
} from '../e2ee-records';
import { IDENTITY, inTransaction, MESSAGES, openE2eeDb, PEERS, result, SESSIONS } from './e2ee-db';
import { FieldSealer } from './field-sealing';
import {
  isShown,
  messageSlot,
  openIdentity,
  openPendingMessage,
  openSession,
  openShownMessage,
  sealIdentity,
  sealMessageRecord,
  sealSession,
  undecryptableRecord,
  type MessageFields,
  type Outbox,
  type ShownMessage,
  type StoredMessage,
  type StoredSession,
} from './sealed-records';
import type { StorageKeySource } from './storage-key';

export const LOCAL_MESSAGE_LIMIT = 500;

// The non-secret flags of a session, read without opening anything.
export interface SessionFlags {
  account_id: number;
  verified: boolean;
  established: boolean;
  peer_notice: DeviceNotice;
  undecryptable: number;
}

export interface PendingOwnMessage {
  counter: number;
  outbox: Outbox;
}

export interface MessagePage {
  messages: E2eeLocalMessage[]; // oldest first
  hasMore: boolean;
}

export class E2eeVault {
  constructor(
    readonly db: IDBDatabase,
    private readonly sealer: FieldSealer,
  ) {}

  static async open(keySource: StorageKeySource, factory?: IDBFactory): Promise<E2eeVault> {
    const db = await openE2eeDb(factory);
    return new E2eeVault(db, new FieldSealer(await keySource(db)));
  }

  async identity(): Promise<E2eeIdentity | null> {
    const stored = await inTransaction(this.db, IDENTITY, 'readonly', (tx) =>
      result(tx.objectStore(IDENTITY).get('self')),
    );
    return stored ? openIdentity(this.sealer, stored) : null;
  }

  // Stores the identity unless one is there already; the one stored first is the device's.
  async createIdentity(identity: E2eeIdentity): Promise<E2eeIdentity> {
    const sealed = await sealIdentity(this.sealer, identity);
    const stored = await inTransaction(this.db, IDENTITY, 'readwrite', async (tx) => {
      const store = tx.objectStore(IDENTITY);
      const first = await result(store.get('self'));
      if (first) return first;
      await result(store.add(sealed));
      return sealed;
    });
    return openIdentity(this.sealer, stored);
  }

  async session(conversationId: number): Promise<E2eeSession | null> {
    const stored: StoredSession | undefined = await inTransaction(this.db, SESSIONS, 'readonly', (tx) =>
      result(tx.objectStore(SESSIONS).get(conversationId)),
    );
    return stored ? openSession(this.sealer, stored) : null;
  }

  async saveSession(session: E2eeSession): Promise<void> {
    const sealed = await sealSession(this.sealer, session);
    await inTransaction(this.db, SESSIONS, 'readwrite', (tx) => result(tx.objectStore(SESSIONS).put(sealed)));
  }

  async sessionFlags(): Promise<Map<number, SessionFlags>> {
    const all: StoredSession[] = await inTransaction(this.db, SESSIONS, 'readonly', (tx) =>
      result(tx.objectStore(SESSIONS).getAll()),
    );
    return new Map(
      all.map((s) => [
        s.conversation_id,
        {
          account_id: s.account_id,
          verified: s.verified === true,
          established: s.established === true,
          peer_notice: s.peer_notice ?? (s.peer_key_changed ? 'key_changed' : null),
          undecryptable: s.undecryptable ?? 0,
        },
      ]),
    );
  }

  // The session and every local message of the conversation, together.
  async deleteConversation(conversationId: number): Promise<void> {
    await inTransaction(this.db, [SESSIONS, MESSAGES], 'readwrite', async (tx) => {
      tx.objectStore(SESSIONS).delete(conversationId);
      const keys = await result(tx.objectStore(MESSAGES).index('by_conv').getAllKeys(conversationId));
      for (const key of keys) tx.objectStore(MESSAGES).delete(key);
    });
  }

  // A peer's message that opened, with the ratchet state it leads to; it takes the place of the
  // marker its slot may hold. The session as committed, or null when the message is stored
  // already (nothing is written then).
  async commitIncoming(
    session: E2eeSession,
    message: MessageFields & { plaintext: string },
  ): Promise<E2eeSession | null> {
    const sealedSession = await sealSession(this.sealer, session);
    const sealedMessage = await sealMessageRecord(this.sealer, message);
    return inTransaction(this.db, [SESSIONS, MESSAGES], 'readwrite', async (tx) => {
      const messages = tx.objectStore(MESSAGES);
      const held: StoredMessage | undefined = await result(messages.index('by_slot').get(sealedMessage.slot));
      if (held && !held.undecryptable) return null;
      const committed = held ? { ...session, undecryptable: Math.max(0, session.undecryptable - 1) } : session;
      tx.objectStore(SESSIONS).put({ ...sealedSession, undecryptable: committed.undecryptable });
      await result(held ? messages.put({ ...sealedMessage, id: held.id }) : messages.add(sealedMessage));
      return committed;
    });
  }

  // A peer's message that did not decrypt: its marker, counted on the session. The session as
  // committed, or null when its slot holds a message or a marker already.
  async commitUndecryptable(
    session: E2eeSession,
    message: Omit<MessageFields, 'mine' | 'pending'>,
  ): Promise<E2eeSession | null> {
    const committed = { ...session, undecryptable: session.undecryptable + 1 };
    const sealedSession = await sealSession(this.sealer, committed);
    const marker = undecryptableRecord(message);
    return inTransaction(this.db, [SESSIONS, MESSAGES], 'readwrite', async (tx) => {
      const messages = tx.objectStore(MESSAGES);
      if (await result(messages.index('by_slot').getKey(marker.slot))) return null;
      tx.objectStore(SESSIONS).put(sealedSession);
      await result(messages.add(marker));
      return committed;
    });
  }

  // An own message about to be sent, stored as pending with the advanced sending chain.
  async commitOutgoing(session: E2eeSession, message: E2eePendingMessage, device: string, outbox: Outbox) {
    const sealedSession = await sealSession(this.sealer, session);
    const sealedMessage = await sealMessageRecord(
      this.sealer,
      { ...message, server_id: null, sender_device_id: device, mine: true, pending: true },
      outbox,
    );
    await inTransaction(this.db, [SESSIONS, MESSAGES], 'readwrite', async (tx) => {
      tx.objectStore(SESSIONS).put(sealedSession);
      await result(tx.objectStore(MESSAGES).add(sealedMessage));
    });
  }

  // The service confirmed own message `counter`: it gets the service's id and time and joins the
  // list. The message as the list shows it, or null when there is no such message waiting.
  // `now` tells whether this call completed it: the answer and the service's push both do.
  async completeOwn(conversationId: number, counter: number, serverId: number, sentAt: number) {
    const slot = messageSlot(conversationId, true, counter);
    const completed = await inTransaction(this.db, MESSAGES, 'readwrite', async (tx) => {
      const store = tx.objectStore(MESSAGES);
      const stored: StoredMessage | undefined = await result(store.index('by_slot').get(slot));
      if (!stored) return null;
      if (!stored.pending) return stored.server_id === serverId ? { stored, now: false } : null;
      const { outbox: _sent, ...rest } = stored;
      const done: StoredMessage = { ...rest, server_id: serverId, sent_at: sentAt, pending: false };
      await result(store.put(done));
      return { stored: done, now: true };
    });
    if (!completed || !isShown(completed.stored)) return null;
    return { message: await openShownMessage(this.sealer, completed.stored), now: completed.now };
  }

  // The service refused own message `counter`: it was never stored there, so it goes.
  async dropPendingOwn(conversationId: number, counter: number): Promise<void> {
    const slot = messageSlot(conversationId, true, counter);
    await inTransaction(this.db, MESSAGES, 'readwrite', async (tx) => {
      const store = tx.objectStore(MESSAGES);
      const stored: StoredMessage | undefined = await result(store.index('by_slot').get(slot));
      if (stored?.pending && stored.id !== undefined) store.delete(stored.id);
    });
  }

  // Own messages the service has not confirmed, oldest first, with what was sent.
  async pendingOwn(conversationId: number): Promise<(PendingOwnMessage & { message: E2eePendingMessage })[]> {
    const all: StoredMessage[] = await inTransaction(this.db, MESSAGES, 'readonly', (tx) =>
      result(tx.objectStore(MESSAGES).index('by_conv').getAll(conversationId)),
    );
    const pending = all.filter((m) => m.mine && m.pending && m.outbox).sort((a, b) => a.counter - b.counter);
    return Promise.all(
      pending.map(async (m) => ({
        counter: m.counter,
        outbox: m.outbox!,
        message: await openPendingMessage(this.sealer, m),
      })),
    );
  }

  // The newest `limit` messages the list shows, or those older than the service's message
  // `before`; oldest first, in the service's order.
  async listMessages(conversationId: number, before?: number, limit = LOCAL_MESSAGE_LIMIT): Promise<MessagePage> {
    const upper = before === undefined ? Number.MAX_SAFE_INTEGER : before - 1;
    if (upper < 0) return { messages: [], hasMore: false };
    const range = IDBKeyRange.bound([conversationId, 0], [conversationId, upper]);
    const { found, hasMore } = await inTransaction(this.db, MESSAGES, 'readonly', async (tx) => {
      const shown: ShownMessage[] = [];
      let more = false;
      const cursor = tx.objectStore(MESSAGES).index('by_conv_server').openCursor(range, 'prev');
      await new Promise<void>((resolve, reject) => {
        cursor.onerror = () => reject(cursor.error);
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at) return resolve();
          if (shown.length >= limit) {
            more = true;
            return resolve();
          }
          if (isShown(at.value)) shown.push(at.value);
          at.continue();
        };
      });
      return { found: shown, hasMore: more };
    });
    found.reverse();
    return { messages: await Promise.all(found.map((m) => openShownMessage(this.sealer, m))), hasMore };
  }

  async pin(userId: number, deviceId: string): Promise<E2eePeerPin | null> {
    const found = await inTransaction(this.db, PEERS, 'readonly', (tx) =>
      result(tx.objectStore(PEERS).get([userId, deviceId])),
    );
    return (found as E2eePeerPin | undefined) ?? null;
  }

  // Whether any device of the user was trusted on this device.
  async knowsPeer(userId: number): Promise<boolean> {
    const range = IDBKeyRange.bound([userId], [userId, []]);
    const count = await inTransaction(this.db, PEERS, 'readonly', (tx) => result(tx.objectStore(PEERS).count(range)));
    return count > 0;
  }

  async setPin(pin: E2eePeerPin): Promise<void> {
    await inTransaction(this.db, PEERS, 'readwrite', (tx) => result(tx.objectStore(PEERS).put(pin)));
  }
}
