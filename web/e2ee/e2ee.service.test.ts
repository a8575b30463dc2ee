import 'fake-indexeddb/auto';
import { get } from 'svelte/store';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Locks } from './conversation-lock';
import { sodiumReady } from './protocol/sodium';
import { activePair, fakeE2eeService, type FakeDevice } from './testing/fake-e2ee-service';
import { DB_NAME, MESSAGES, SESSIONS } from './vault/e2ee-db';

beforeAll(async () => {
  await sodiumReady();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

// Every record of one store of a device's database, as stored.
async function raw(device: FakeDevice, store: string): Promise<Record<string, unknown>[]> {
  const db: IDBDatabase = await new Promise((resolve, reject) => {
    const request = device.factory.open(DB_NAME);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  try {
    return await new Promise((resolve, reject) => {
      const request = db.transaction(store).objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

const texts = (device: FakeDevice, conversationId: number) =>
  (get(device.stores.messages)[conversationId] ?? []).map((m) => `${m.mine ? '>' : '<'}${m.plaintext}`);

describe('a conversation between two devices', () => {
  it('starts, is accepted and carries messages both ways', async () => {
    const { service, alice, bob, id } = await activePair();
    expect(get(alice.stores.conversations).map((c) => c.status)).toEqual(['active']);
    await alice.e2ee.sendE2eeMessage(id, 'hello bob');
    await service.settle();
    await bob.e2ee.sendE2eeMessage(id, 'hi alice');
    await service.settle();
    expect(texts(alice, id)).toEqual(['>hello bob', '<hi alice']);
    expect(texts(bob, id)).toEqual(['<hello bob', '>hi alice']);
    expect(await alice.e2ee.getSafetyNumber(id)).toBe(await bob.e2ee.getSafetyNumber(id));
  });

  it('keeps no plaintext anywhere but sealed: not at the service, not in either database', async () => {
    const { service, alice, bob, id } = await activePair();
    await alice.e2ee.sendE2eeMessage(id, 'a secret plan');
    await service.settle();
    const plain = 'a secret plan';
    const asText = (_key: string, v: unknown) => (ArrayBuffer.isView(v) ? new TextDecoder().decode(v) : v);
    const holds = (value: unknown) => JSON.stringify(value, asText).includes(plain);
    expect(holds(service.rows.get(id)!.messages)).toBe(false);
    for (const device of [alice, bob]) {
      expect(holds(await raw(device, MESSAGES))).toBe(false);
      expect(holds(await raw(device, SESSIONS))).toBe(false);
    }
    // The session key is gone once the chains exist; chain keys are sealed.
    for (const session of await raw(bob, SESSIONS)) {
      expect(session).not.toHaveProperty('session_key');
      expect(session.recv_chain_key).toMatchObject({ sealed: 1 });
    }
  });

  it('refuses to send while the initiator waits, without a session, or with blank text', async () => {
    const service = fakeE2eeService();
    const alice = service.device(1, 'dev-a');
    service.device(2, 'dev-b');
    const id = await alice.e2ee.startE2eeConversation(2);
    await expect(alice.e2ee.sendE2eeMessage(id, 'too early')).rejects.toThrow('session_pending');
    await expect(alice.e2ee.sendE2eeMessage(99, 'nowhere')).rejects.toThrow('session_missing');
    await alice.e2ee.sendE2eeMessage(99, '   ');
    expect(await alice.e2ee.getSafetyNumber(id)).toBeNull();
  });

  it('completes the initiator from the list when it missed the acceptance', async () => {
    const service = fakeE2eeService();
    const alice = service.device(1, 'dev-a');
    const bob = service.device(2, 'dev-b');
    await bob.e2ee.initE2ee();
    const id = await alice.e2ee.startE2eeConversation(2);
    await service.settle();
    alice.online = false;
    await bob.e2ee.acceptE2eeInvite(get(bob.stores.invites)[0]);
    alice.online = true;
    await alice.e2ee.refreshE2eeConversations();
    await alice.e2ee.sendE2eeMessage(id, 'made it');
    await service.settle();
    expect(texts(bob, id)).toEqual(['<made it']);
  });
});

describe('receiving', () => {
  // Alice sends `count` messages while Bob is away; Bob's pushes are returned instead.
  async function heldBack(count: number) {
    const pair = await activePair();
    pair.bob.online = false;
    for (let i = 1; i <= count; i += 1) await pair.alice.e2ee.sendE2eeMessage(pair.id, `m${i}`);
    pair.bob.online = true;
    const pushes = pair.service.rows.get(pair.id)!.messages.map((m) => ({
      ...m,
      message_id: m.id,
      conversation_id: pair.id,
      recipient_device_id: 'dev-b',
    }));
    return { ...pair, pushes };
  }

  it('opens 3, 1, 2 in that order and stores a replay once', async () => {
    const { bob, id, pushes } = await heldBack(3);
    for (const index of [2, 0, 1, 0]) await bob.push('e2ee:message:received', pushes[index]);
    expect(texts(bob, id).sort()).toEqual(['<m1', '<m2', '<m3']);
  });

  it('lets neither a tampered message nor a bad counter burn the genuine one', async () => {
    const { bob, id, pushes } = await heldBack(1);
    const tampered = { ...pushes[0], ciphertext: (pushes[0].ciphertext as Uint8Array).slice() };
    tampered.ciphertext[0] ^= 1;
    await bob.push('e2ee:message:received', tampered);
    await bob.push('e2ee:message:received', { ...pushes[0], counter: 1.5 });
    expect(texts(bob, id)).toEqual([]);
    await bob.push('e2ee:message:received', pushes[0]);
    expect(texts(bob, id)).toEqual(['<m1']);
  });

  it('drops what does not come from the peer`s bound device or is addressed elsewhere', async () => {
    const { bob, id, pushes } = await heldBack(1);
    await bob.push('e2ee:message:received', { ...pushes[0], sender_device_id: 'dev-x' });
    await bob.push('e2ee:message:received', { ...pushes[0], recipient_device_id: 'dev-y' });
    expect(texts(bob, id)).toEqual([]);
  });

  it('catches up from the history and stores nothing twice', async () => {
    const { bob, id, pushes } = await heldBack(2);
    await bob.push('e2ee:message:received', pushes[1]);
    await bob.e2ee.syncE2eeHistory(id);
    await bob.e2ee.syncE2eeHistory(id);
    expect(texts(bob, id)).toEqual(['<m1', '<m2']);
  });
});

describe('own messages', () => {
  it('survive a lost acknowledgement, and a retry duplicates nothing', async () => {
    const { service, alice, bob, id } = await activePair();
    alice.online = false;
    service.loseAnswer('e2ee:message:send');
    await alice.e2ee.sendE2eeMessage(id, 'did it arrive?');
    expect(get(alice.stores.messages)[id]).toMatchObject([{ plaintext: 'did it arrive?', pending: true }]);
    alice.online = true;
    await alice.e2ee.retryE2eeMessages(id);
    await service.settle();
    expect(get(alice.stores.messages)[id]).toMatchObject([{ pending: false, server_id: expect.any(Number) }]);
    expect(service.rows.get(id)!.messages).toHaveLength(1);
    expect(texts(bob, id)).toEqual(['<did it arrive?']);
  });

  it('are completed by the service`s push when the answer is lost', async () => {
    const { service, alice, id } = await activePair();
    service.loseAnswer('e2ee:message:send');
    await alice.e2ee.sendE2eeMessage(id, 'echo');
    await service.settle();
    expect(get(alice.stores.messages)[id]).toMatchObject([{ pending: false, server_id: expect.any(Number) }]);
  });

  it('go when the service refuses them, and the refusal reaches the caller', async () => {
    const { service, alice, id } = await activePair();
    service.rows.get(id)!.status = 'delete_pending';
    await expect(alice.e2ee.sendE2eeMessage(id, 'refused')).rejects.toThrow('not_bound');
    expect(get(alice.stores.messages)[id]).toEqual([]);
  });
});

describe('the conversation lock', () => {
  it('never hands out one counter twice to overlapping sends', async () => {
    const { service, alice, bob, id } = await activePair();
    await Promise.all([alice.e2ee.sendE2eeMessage(id, 'one'), alice.e2ee.sendE2eeMessage(id, 'two')]);
    await service.settle();
    expect(service.rows.get(id)!.messages.map((m) => m.counter).sort()).toEqual([1, 2]);
    expect(texts(bob, id).sort()).toEqual(['<one', '<two']);
  });

  it('is what keeps them apart: without it the second send takes the same counter', async () => {
    const none: Locks = { request: (_name, work) => work() };
    const { alice, id } = await activePair(none);
    const results = await Promise.allSettled([
      alice.e2ee.sendE2eeMessage(id, 'one'),
      alice.e2ee.sendE2eeMessage(id, 'two'),
    ]);
    expect(results.map((r) => r.status)).toContain('rejected');
  });
});

describe('deletion with approval', () => {
  it('wipes both devices once the other side approves', async () => {
    const { service, alice, bob, id } = await activePair();
    await alice.e2ee.sendE2eeMessage(id, 'soon gone');
    await service.settle();
    bob.activeChat.set({ kind: 'e2ee', convId: id });
    expect(await alice.e2ee.deleteE2eeConversation(id)).toBe('pending_peer');
    await service.settle();
    expect(get(bob.stores.conversations)[0]).toMatchObject({ status: 'delete_pending', delete_requested_by: 'dev-a' });
    await bob.e2ee.approveE2eeDelete(id);
    await service.settle();
    for (const device of [alice, bob]) {
      expect(await raw(device, SESSIONS)).toEqual([]);
      expect(await raw(device, MESSAGES)).toEqual([]);
      expect(get(device.stores.conversations)).toEqual([]);
      expect(get(device.stores.messages)[id]).toBeUndefined();
    }
    expect(get(bob.activeChat)).toBeNull();
  });

  it('leaves the conversations of another account on the same browser alone', async () => {
    const { service, bob, id } = await activePair();
    // Carol signs in on Bob's browser: same database, same device.
    const carol = service.device(3, 'dev-b', undefined, bob.factory);
    await carol.e2ee.initE2ee();
    await carol.e2ee.refreshE2eeConversations();
    expect((await raw(bob, SESSIONS)).map((s) => s.conversation_id)).toEqual([id]);
  });

  it('wipes a device that was away when the conversation ended', async () => {
    const { service, alice, bob, id } = await activePair();
    await alice.e2ee.sendE2eeMessage(id, 'kept?');
    await service.settle();
    service.rows.delete(id);
    await bob.e2ee.refreshE2eeConversations();
    expect(await raw(bob, SESSIONS)).toEqual([]);
    expect(await raw(bob, MESSAGES)).toEqual([]);
  });
});

describe('peer keys', () => {
  it('stops sending when a known device comes back with another key, until the user accepts it', async () => {
    const { service, alice, id: first } = await activePair();
    // Bob's device lost its storage: same device id, new identity key.
    const bobAgain = service.device(2, 'dev-b');
    await bobAgain.e2ee.initE2ee();
    const second = await alice.e2ee.startE2eeConversation(2);
    await service.settle();
    await bobAgain.e2ee.acceptE2eeInvite(get(bobAgain.stores.invites).find((i) => i.conversation_id === second)!);
    await service.settle();
    expect(get(alice.stores.conversations).find((c) => c.id === second)).toMatchObject({ peer_key_changed: true });
    await expect(alice.e2ee.sendE2eeMessage(second, 'who is this?')).rejects.toThrow('peer_key_changed');
    await alice.e2ee.acceptE2eePeerKey(second);
    await alice.e2ee.sendE2eeMessage(second, 'welcome back');
    await service.settle();
    expect(texts(bobAgain, second)).toEqual(['<welcome back']);
    expect(first).not.toBe(second);
  });

  it('marks verification locally only', async () => {
    const { alice, bob, id } = await activePair();
    await alice.e2ee.setE2eeVerified(id, true);
    expect(get(alice.stores.conversations)[0].verified).toBe(true);
    await bob.e2ee.refreshE2eeConversations();
    expect(get(bob.stores.conversations)[0].verified).toBe(false);
  });
});
