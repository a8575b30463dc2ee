import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { E2eeLocalMessage, E2eeSession } from '../e2ee-records';
import type { Bytes } from '../protocol/bytes';
import { MESSAGES, SESSIONS } from './e2ee-db';
import { E2eeVault } from './e2ee-vault';
import { pageStorageKey } from './storage-key';

const key = (fill: number) => new Uint8Array(32).fill(fill) as Bytes;

const session = (conversationId: number): E2eeSession => ({
  conversation_id: conversationId,
  account_id: 1,
  version: 2,
  established: true,
  counter_send: 0,
  counter_recv: 0,
  recv_n: 1,
  skipped: [{ n: 2 ** 40 + 3, key: key(9) }],
  send_chain_key: key(1),
  recv_chain_key: key(2),
  peer_user_id: 5,
  peer_device_id: 'dev-b',
  initiator_device_id: 'dev-a',
  i_am_initiator: true,
  last_seen: 1,
  verified: false,
  peer_key_changed: false,
});

const message = (conversationId: number, counter: number, plaintext: string): Omit<E2eeLocalMessage, 'id'> => ({
  server_id: counter,
  conversation_id: conversationId,
  sender_device_id: 'dev-b',
  plaintext,
  sent_at: 100 + counter,
  mine: false,
  counter,
  pending: false,
});

type Change = (record: Record<string, unknown>) => void;

async function edit(vault: E2eeVault, store: string, key: IDBValidKey, change: Change) {
  await new Promise<void>((resolve, reject) => {
    const tx = vault.db.transaction(store, 'readwrite');
    const objects = tx.objectStore(store);
    const request = objects.get(key);
    request.onsuccess = () => {
      change(request.result);
      objects.put(request.result);
    };
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}

const openVault = () => E2eeVault.open(pageStorageKey, new IDBFactory());

describe('the vault', () => {
  it('gives back what it sealed', async () => {
    const vault = await openVault();
    await vault.saveSession(session(1));
    expect(await vault.session(1)).toEqual(session(1));
  });

  it('keeps one storage key per database, across openings', async () => {
    const factory = new IDBFactory();
    const first = await E2eeVault.open(pageStorageKey, factory);
    await first.saveSession(session(1));
    first.db.close();
    const again = await E2eeVault.open(pageStorageKey, factory);
    expect((await again.session(1))?.send_chain_key).toEqual(key(1));
  });

  it('refuses a planted plain value where a sealed one belongs', async () => {
    const vault = await openVault();
    await vault.saveSession(session(1));
    await edit(vault, SESSIONS, 1, (record) => {
      record.recv_chain_key = key(7);
    });
    await expect(vault.session(1)).rejects.toThrow('plain_value_refused');
  });

  it('refuses a sealed value moved to another record or field', async () => {
    const vault = await openVault();
    await vault.saveSession(session(1));
    await vault.saveSession(session(2));
    const [one] = await readAll(vault, SESSIONS);
    await edit(vault, SESSIONS, 2, (record) => {
      record.send_chain_key = one.send_chain_key;
    });
    await expect(vault.session(2)).rejects.toThrow('sealed_field_invalid');
    await edit(vault, SESSIONS, 1, (record) => {
      record.send_chain_key = record.recv_chain_key;
    });
    await expect(vault.session(1)).rejects.toThrow('sealed_field_invalid');

    expect(await vault.commitIncoming(session(3), message(3, 1, 'first'))).toBe(true);
    expect(await vault.commitIncoming(session(3), message(3, 2, 'second'))).toBe(true);
    const [first, second] = await readAll(vault, MESSAGES);
    await edit(vault, MESSAGES, second.id as number, (record) => {
      record.plaintext = first.plaintext;
    });
    await expect(vault.listMessages(3)).rejects.toThrow('sealed_field_invalid');
  });

  it('lists the newest messages oldest first and stores a counter once', async () => {
    const vault = await openVault();
    for (const counter of [3, 1, 2]) await vault.commitIncoming(session(4), message(4, counter, `m${counter}`));
    expect(await vault.commitIncoming(session(4), message(4, 2, 'again'))).toBe(false);
    expect((await vault.listMessages(4, 2)).map((m) => m.plaintext)).toEqual(['m2', 'm3']);
  });
});

function readAll(vault: E2eeVault, store: string): Promise<Record<string, unknown>[]> {
  return new Promise((resolve, reject) => {
    const request = vault.db.transaction(store).objectStore(store).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
