import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { E2eeSession } from '../e2ee-records';
import type { Bytes } from '../protocol/bytes';
import { MESSAGES, SESSIONS } from './e2ee-db';
import { E2eeVault } from './e2ee-vault';
import type { MessageFields } from './sealed-records';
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
  peer_notice: null,
  synced_to: 0,
  undecryptable: 0,
});

const message = (
  conversationId: number,
  counter: number,
  plaintext: string,
): MessageFields & { plaintext: string } => ({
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

    expect(await vault.commitIncoming(session(3), message(3, 1, 'first'))).not.toBeNull();
    expect(await vault.commitIncoming(session(3), message(3, 2, 'second'))).not.toBeNull();
    const [first, second] = await readAll(vault, MESSAGES);
    await edit(vault, MESSAGES, second.id as number, (record) => {
      record.plaintext = first.plaintext;
    });
    await expect(vault.listMessages(3)).rejects.toThrow('sealed_field_invalid');
  });

  it('lists pages in the service`s order, whatever order they were stored in, and stores a counter once', async () => {
    const vault = await openVault();
    // Message 3 came first by push; 1 and 2 later, from the history.
    for (const counter of [3, 1, 2]) await vault.commitIncoming(session(4), message(4, counter, `m${counter}`));
    expect(await vault.commitIncoming(session(4), message(4, 2, 'again'))).toBeNull();
    const newest = await vault.listMessages(4, undefined, 2);
    expect([newest.messages.map((m) => [m.id, m.plaintext]), newest.hasMore]).toEqual([
      [
        [2, 'm2'],
        [3, 'm3'],
      ],
      true,
    ]);
    const older = await vault.listMessages(4, 2, 2);
    expect([older.messages.map((m) => m.plaintext), older.hasMore]).toEqual([['m1'], false]);
  });

  it('keeps an undecryptable message as a counted marker, until its text opens', async () => {
    const vault = await openVault();
    await vault.saveSession(session(5));
    const { plaintext: _none, ...lost } = message(5, 1, '');
    const marked = await vault.commitUndecryptable(session(5), lost);
    expect(marked?.undecryptable).toBe(1);
    expect(await vault.commitUndecryptable(marked!, lost)).toBeNull();
    expect((await vault.listMessages(5)).messages).toEqual([]);
    expect((await vault.sessionFlags()).get(5)?.undecryptable).toBe(1);

    const opened = await vault.commitIncoming(marked!, message(5, 1, 'late but whole'));
    expect(opened?.undecryptable).toBe(0);
    expect((await vault.listMessages(5)).messages.map((m) => m.plaintext)).toEqual(['late but whole']);
    expect(await readAll(vault, MESSAGES)).toHaveLength(1);
  });

  it('upgrades a first database in place, its records kept and in the service`s order', async () => {
    const factory = new IDBFactory();
    const stored = { conversation_id: 6, server_id: 9, slot: '6:in:1', counter: 1, mine: false, pending: false };
    const first = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open('kavro-e2ee', 1);
      request.onupgradeneeded = () => {
        const messages = request.result.createObjectStore(MESSAGES, { keyPath: 'id', autoIncrement: true });
        messages.createIndex('by_conv', 'conversation_id');
        messages.createIndex('by_conv_sent', ['conversation_id', 'sent_at']);
        messages.createIndex('by_slot', 'slot', { unique: true });
        messages.add(stored);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    first.close();
    const vault = await E2eeVault.open(pageStorageKey, factory);
    expect(vault.db.version).toBe(2);
    expect(await readAll(vault, MESSAGES)).toEqual([{ ...stored, id: 1 }]);
    const inOrder = await new Promise((resolve, reject) => {
      const request = vault.db.transaction(MESSAGES).objectStore(MESSAGES).index('by_conv_server').getAllKeys();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    expect(inOrder).toEqual([1]);
  });
});

function readAll(vault: E2eeVault, store: string): Promise<Record<string, unknown>[]> {
  return new Promise((resolve, reject) => {
    const request = vault.db.transaction(store).objectStore(store).getAll();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}
