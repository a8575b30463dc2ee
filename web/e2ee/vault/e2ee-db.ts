// The browser database "kavro-e2ee": the device's identity, one session per conversation, the
// decrypted messages and the pinned identity keys of peer devices. Opened once per page.
// Version 2 adds the index that lists a conversation in the service's order; a version 1
// database is upgraded in place, its records as they were.
export const DB_NAME = 'kavro-e2ee';
export const DB_VERSION = 2;

export const IDENTITY = 'identity';
export const SESSIONS = 'sessions';
export const MESSAGES = 'messages';
export const PEERS = 'peers';

export function openE2eeDb(factory: IDBFactory = indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      const has = (name: string) => db.objectStoreNames.contains(name);
      if (!has(IDENTITY)) db.createObjectStore(IDENTITY, { keyPath: 'id' });
      if (!has(SESSIONS)) {
        db.createObjectStore(SESSIONS, { keyPath: 'conversation_id' }).createIndex('by_peer', 'peer_user_id');
      }
      if (!has(MESSAGES)) {
        const messages = db.createObjectStore(MESSAGES, { keyPath: 'id', autoIncrement: true });
        messages.createIndex('by_conv', 'conversation_id');
        messages.createIndex('by_conv_sent', ['conversation_id', 'sent_at']);
        // One record per direction and counter of a conversation: the same message arriving twice
        // (push and history, a replay) is kept once.
        messages.createIndex('by_slot', 'slot', { unique: true });
      }
      // The conversation in the service's order. An own message the service has not confirmed
      // has no id there yet (null), so it is not in this index.
      const messages = request.transaction!.objectStore(MESSAGES);
      if (!messages.indexNames.contains('by_conv_server')) {
        messages.createIndex('by_conv_server', ['conversation_id', 'server_id']);
      }
      if (!has(PEERS)) db.createObjectStore(PEERS, { keyPath: ['user_id', 'device_id'] });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('kavro-e2ee could not be opened'));
    request.onblocked = () => reject(new Error('kavro-e2ee is held open by an older page'));
  });
}

export function result<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error('transaction aborted'));
  });
}

// Runs `work` in one transaction and resolves with its result once the transaction committed.
// `work` may await the requests of that transaction, and nothing else.
export async function inTransaction<T>(
  db: IDBDatabase,
  stores: string | string[],
  mode: IDBTransactionMode,
  work: (tx: IDBTransaction) => Promise<T>,
): Promise<T> {
  const tx = db.transaction(stores, mode);
  const committed = done(tx);
  let value: T;
  try {
    value = await work(tx);
  } catch (error) {
    try {
      tx.abort();
    } catch {
      // Already finished.
    }
    committed.catch(() => undefined);
    throw error;
  }
  await committed;
  return value;
}
