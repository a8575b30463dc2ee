// Everything this device keeps of its encrypted conversations, sealed at rest. Callers serialise
// the read-change-write of one conversation with its lock (conversation-lock.ts); the vault makes
// each write atomic: a ratchet step and the message it produced commit in one transaction.
import type { E2eeIdentity, E2eeLocalMessage, E2eePeerPin, E2eeSession } from '../e2ee-records';
import { IDENTITY, inTransaction, MESSAGES, openE2eeDb, PEERS, result, SESSIONS } from './e2ee-db';
import { FieldSealer } from './field-sealing';
import {
  messageSlot,
  openIdentity,
  openMessageRecord,
  openSession,
  sealIdentity,
  sealMessageRecord,
  sealSession,
  type Outbox,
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
  peer_key_changed: boolean;
}

export interface PendingOwnMessage {
  counter: number;
  outbox: Outbox;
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
          peer_key_changed: s.peer_key_changed === true,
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

  // A peer's message that opened, with the ratchet state it leads to. False when a message of
  // that counter is stored already (nothing is written then).
  async commitIncoming(session: E2eeSession, message: Omit<E2eeLocalMessage, 'id'>): Promise<boolean> {
    const sealedSession = await sealSession(this.sealer, session);
    const sealedMessage = await sealMessageRecord(this.sealer, message);
    return inTransaction(this.db, [SESSIONS, MESSAGES], 'readwrite', async (tx) => {
      const messages = tx.objectStore(MESSAGES);
      if (await result(messages.index('by_slot').getKey(sealedMessage.slot))) return false;
      tx.objectStore(SESSIONS).put(sealedSession);
      await result(messages.add(sealedMessage));
      return true;
    });
  }

  // An own message about to be sent, stored as pending with the advanced sending chain.
  async commitOutgoing(session: E2eeSession, message: Omit<E2eeLocalMessage, 'id'>, outbox: Outbox): Promise<void> {
    const sealedSession = await sealSession(this.sealer, session);
    const sealedMessage = await sealMessageRecord(this.sealer, message, outbox);
    await inTransaction(this.db, [SESSIONS, MESSAGES], 'readwrite', async (tx) => {
      tx.objectStore(SESSIONS).put(sealedSession);
      await result(tx.objectStore(MESSAGES).add(sealedMessage));
    });
  }

  // The service confirmed own message `counter`: it gets the service's id and time. False when
  // there is no such own message.
  async completeOwn(conversationId: number, counter: number, serverId: number, sentAt: number): Promise<boolean> {
    return this.updateOwn(conversationId, counter, (stored) => {
      if (!stored.pending && stored.server_id === serverId) return null;
      const { outbox: _sent, ...rest } = stored;
      return { ...rest, server_id: serverId, sent_at: sentAt, pending: false };
    });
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

  async pendingOwn(conversationId: number): Promise<PendingOwnMessage[]> {
    const all: StoredMessage[] = await inTransaction(this.db, MESSAGES, 'readonly', (tx) =>
      result(tx.objectStore(MESSAGES).index('by_conv').getAll(conversationId)),
    );
    return all
      .filter((m) => m.mine && m.pending && m.outbox)
      .map((m) => ({ counter: m.counter, outbox: m.outbox! }))
      .sort((a, b) => a.counter - b.counter);
  }

  // The newest `limit` messages, oldest first (equal times in the order they were stored).
  async listMessages(conversationId: number, limit = LOCAL_MESSAGE_LIMIT): Promise<E2eeLocalMessage[]> {
    const range = IDBKeyRange.bound([conversationId, 0], [conversationId, Number.MAX_SAFE_INTEGER]);
    const newest = await inTransaction(this.db, MESSAGES, 'readonly', async (tx) => {
      const found: StoredMessage[] = [];
      const cursor = tx.objectStore(MESSAGES).index('by_conv_sent').openCursor(range, 'prev');
      await new Promise<void>((resolve, reject) => {
        cursor.onerror = () => reject(cursor.error);
        cursor.onsuccess = () => {
          const at = cursor.result;
          if (!at || found.length >= limit) return resolve();
          found.push(at.value);
          at.continue();
        };
      });
      return found;
    });
    // A reverse walk visits equal times newest-stored first; put them back in stored order.
    newest.sort((a, b) => a.sent_at - b.sent_at || (a.id ?? 0) - (b.id ?? 0));
    return Promise.all(newest.map((m) => openMessageRecord(this.sealer, m)));
  }

  async pin(userId: number, deviceId: string): Promise<E2eePeerPin | null> {
    const found = await inTransaction(this.db, PEERS, 'readonly', (tx) =>
      result(tx.objectStore(PEERS).get([userId, deviceId])),
    );
    return (found as E2eePeerPin | undefined) ?? null;
  }

  async setPin(pin: E2eePeerPin): Promise<void> {
    await inTransaction(this.db, PEERS, 'readwrite', (tx) => result(tx.objectStore(PEERS).put(pin)));
  }

  private async updateOwn(
    conversationId: number,
    counter: number,
    change: (stored: StoredMessage) => StoredMessage | null,
  ): Promise<boolean> {
    const slot = messageSlot(conversationId, true, counter);
    return inTransaction(this.db, MESSAGES, 'readwrite', async (tx) => {
      const store = tx.objectStore(MESSAGES);
      const stored: StoredMessage | undefined = await result(store.index('by_slot').get(slot));
      if (!stored) return false;
      const changed = change(stored);
      if (changed) await result(store.put(changed));
      return true;
    });
  }
}
