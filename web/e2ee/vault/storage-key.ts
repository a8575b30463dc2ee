// Where the storage key comes from. In a plain browser the web platform creates it once per
// database as a non-extractable key and keeps it there. Inside the desktop host the host keeps it
// outside the browser profile (platform/<os> of the host) and hands it to the page at start; the
// page imports it as a non-extractable key and forgets the raw bytes.
import { toBytes, wipe } from '../protocol/bytes';
import { KEY_BYTES } from '../protocol/labels';
import { IDENTITY, inTransaction, result } from './e2ee-db';
import { VaultError } from './field-sealing';

export type StorageKeySource = (db: IDBDatabase) => Promise<CryptoKey>;

const STORAGE_KEY_ID = 'storage_key';
const USAGES: KeyUsage[] = ['encrypt', 'decrypt'];

export const pageStorageKey: StorageKeySource = async (db) => {
  const stored = await inTransaction(db, IDENTITY, 'readonly', (tx) =>
    result(tx.objectStore(IDENTITY).get(STORAGE_KEY_ID)),
  );
  if (stored?.key) return stored.key as CryptoKey;
  const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, USAGES);
  // Another tab may have made one meanwhile: the first one stored wins.
  return inTransaction(db, IDENTITY, 'readwrite', async (tx) => {
    const store = tx.objectStore(IDENTITY);
    const first = await result(store.get(STORAGE_KEY_ID));
    if (first?.key) return first.key as CryptoKey;
    await result(store.add({ id: STORAGE_KEY_ID, key }));
    return key;
  });
};

export type HostInvoke = (command: string) => Promise<unknown>;

export const HOST_STORAGE_KEY_COMMAND = 'e2ee_storage_key';

export function hostStorageKey(invoke: HostInvoke): StorageKeySource {
  return async () => {
    const raw = toBytes(await invoke(HOST_STORAGE_KEY_COMMAND));
    try {
      if (raw.length !== KEY_BYTES) throw new VaultError('storage_key_unavailable');
      return await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, USAGES);
    } finally {
      wipe(raw);
    }
  };
}
