import 'fake-indexeddb/auto';
import { get } from 'svelte/store';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import type { Locks } from './conversation-lock';
import { sealMessage } from './protocol/message-cipher';
import { nextSendKey } from './protocol/ratchet';
import { sodiumReady } from './protocol/sodium';
import { activePair, fakeE2eeService, type FakeDevice } from './testing/fake-e2ee-service';
import { DB_NAME, MESSAGES, SESSIONS } from './vault/e2ee-db';
import { E2eeVault } from './vault/e2ee-vault';
import { pageStorageKey } from './vault/storage-key';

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

// What a device shows of a conversation: its list, then its pending own messages.
const texts = (device: FakeDevice, conversationId: number) => [
  ...(get(device.stores.messages)[conversationId] ?? []).map((m) => `${m.mine ? '>' : '<'}${m.plaintext}`),
  ...(get(device.stores.pending)[conversationId] ?? []).map((m) => `>${m.plaintext} (pending)`),
];

const row = (device: FakeDevice, conversationId: number) =>
  get(device.stores.conversations).find((c) => c.id === conversationId);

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
    await service.device(2, 'dev-b').e2ee.initE2ee();
    const id = await alice.e2ee.startE2eeConversation(2);
    await expect(alice.e2ee.sendE2eeMessage(id, 'too early')).rejects.toThrow('session_pending');
    await expect(alice.e2ee.sendE2eeMessage(99, 'nowhere')).rejects.toThrow('session_missing');
    expect(await alice.e2ee.sendE2eeMessage(99, '   ')).toBeNull();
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
    await service.settle();
    alice.online = true;
    await alice.e2ee.refreshE2eeConversations();
    await alice.e2ee.sendE2eeMessage(id, 'made it');
    await service.settle();
    expect(texts(bob, id)).toEqual(['<made it']);
  });
});

// Alice's device seals `count` messages and the service stores them while Bob is away: sent
// outside her client, with her very chain, so that many go in at once.
async function sentWhileAway(pair: Awaited<ReturnType<typeof activePair>>, count: number) {
  const vault = await E2eeVault.open(pageStorageKey, pair.alice.factory);
  let session = (await vault.session(pair.id))!;
  pair.bob.online = false;
  pair.alice.online = false;
  for (let i = 0; i < count; i += 1) {
    const step = nextSendKey(session);
    const sealed = sealMessage(step.messageKey, step.counter, `m${step.counter}`);
    session = step.state;
    pair.service.request(pair.alice, 'e2ee:message:send', {
      conversation_id: pair.id,
      counter: step.counter,
      ...sealed,
    });
  }
  await vault.saveSession(session);
  pair.bob.online = true;
  pair.alice.online = true;
  // What the service would have pushed to Bob.
  return pair.service.rows.get(pair.id)!.messages.map((m) => ({
    ...m,
    message_id: m.id,
    conversation_id: pair.id,
    recipient_device_id: 'dev-b',
  }));
}

describe('receiving', () => {
  it('opens 3, 1, 2 in that order and stores a replay once', async () => {
    const pair = await activePair();
    const pushes = await sentWhileAway(pair, 3);
    for (const index of [2, 0, 1, 0]) await pair.bob.push('e2ee:message:received', pushes[index]);
    expect(texts(pair.bob, pair.id)).toEqual(['<m1', '<m2', '<m3']);
  });

  it('lets neither a tampered message nor a bad counter burn the genuine one, and counts it meanwhile', async () => {
    const pair = await activePair();
    const [genuine] = await sentWhileAway(pair, 1);
    const tampered = { ...genuine, ciphertext: genuine.ciphertext.slice() };
    tampered.ciphertext[0] ^= 1;
    await pair.bob.push('e2ee:message:received', tampered);
    await pair.bob.push('e2ee:message:received', { ...genuine, counter: 1.5 });
    expect(texts(pair.bob, pair.id)).toEqual([]);
    expect(row(pair.bob, pair.id)?.undecryptable).toBe(1);
    await pair.bob.push('e2ee:message:received', genuine);
    expect(texts(pair.bob, pair.id)).toEqual(['<m1']);
    expect(row(pair.bob, pair.id)?.undecryptable).toBe(0);
  });

  it('drops what does not come from the peer`s bound device or is addressed elsewhere', async () => {
    const pair = await activePair();
    const [pushed] = await sentWhileAway(pair, 1);
    await pair.bob.push('e2ee:message:received', { ...pushed, sender_device_id: 'dev-x' });
    await pair.bob.push('e2ee:message:received', { ...pushed, recipient_device_id: 'dev-y' });
    expect(texts(pair.bob, pair.id)).toEqual([]);
  });

  it('catches up from the history and stores nothing twice', async () => {
    const pair = await activePair();
    const pushes = await sentWhileAway(pair, 2);
    await pair.bob.push('e2ee:message:received', pushes[1]);
    await pair.bob.e2ee.syncE2eeHistory(pair.id);
    await pair.bob.e2ee.syncE2eeHistory(pair.id);
    expect(texts(pair.bob, pair.id)).toEqual(['<m1', '<m2']);
  });

  // More than the skip window behind, and more than a page of the service's history: the chain
  // is walked in order from the oldest missed ciphertext, page by page.
  it('catches up with everything missed, however far behind, and pages it back', async () => {
    const pair = await activePair();
    await sentWhileAway(pair, 1300);
    await pair.bob.e2ee.timeline.loadNewest(pair.id);
    const everyCounter = Array.from({ length: 1300 }, (_, i) => i + 1);
    expect(get(pair.bob.stores.messages)[pair.id].map((m) => m.counter)).toEqual(everyCounter);
    // The page opened again later holds the newest, and pages back through this device's store.
    pair.bob.online = false;
    const reopened = pair.service.device(2, 'dev-b', undefined, pair.bob.factory);
    await reopened.e2ee.initE2ee();
    await reopened.e2ee.timeline.loadNewest(pair.id);
    const list = get(reopened.stores.messages)[pair.id];
    expect([list.length, list[0].plaintext, list.at(-1)!.plaintext]).toEqual([500, 'm801', 'm1300']);
    expect(await reopened.e2ee.timeline.loadOlder(pair.id)).toBe(true);
    expect(await reopened.e2ee.timeline.loadOlder(pair.id)).toBe(false);
    expect(get(reopened.stores.messages)[pair.id].map((m) => m.counter)).toEqual(everyCounter);
    reopened.online = false;
    // A later catch-up asks only for what came since.
    pair.bob.online = false;
    await pair.alice.e2ee.sendE2eeMessage(pair.id, 'one more');
    pair.bob.online = true;
    const askedBefore = pair.service.asked.length;
    await pair.bob.e2ee.syncE2eeHistory(pair.id);
    const pages = pair.service.asked.slice(askedBefore).filter(([, event]) => event === 'e2ee:message:history');
    expect(pages.map(([device, , payload]) => [device, payload.before])).toEqual([['dev-b', undefined]]);
    expect(texts(pair.bob, pair.id).at(-1)).toBe('<one more');
  }, 60_000);

  it('counts the messages it can no longer decrypt instead of showing nothing', async () => {
    const pair = await activePair();
    await sentWhileAway(pair, 1030);
    // The service lost all but the last two: they lie beyond the window of the chain.
    const stored = pair.service.rows.get(pair.id)!.messages;
    stored.splice(0, 1028);
    await pair.bob.e2ee.refreshE2eeConversations();
    await pair.bob.e2ee.timeline.loadNewest(pair.id);
    expect(texts(pair.bob, pair.id)).toEqual([]);
    expect(row(pair.bob, pair.id)?.undecryptable).toBe(2);
    await pair.bob.e2ee.refreshE2eeConversations();
    expect(row(pair.bob, pair.id)?.undecryptable).toBe(2);
  }, 30_000);
});

describe('own messages', () => {
  it('survive a lost acknowledgement, and a retry duplicates nothing', async () => {
    const { service, alice, bob, id } = await activePair();
    alice.online = false;
    service.loseAnswer('e2ee:message:send');
    expect(await alice.e2ee.sendE2eeMessage(id, 'did it arrive?')).toMatchObject({ shown: null });
    expect(texts(alice, id)).toEqual(['>did it arrive? (pending)']);
    alice.online = true;
    await alice.e2ee.retryE2eeMessages(id);
    await service.settle();
    expect(texts(alice, id)).toEqual(['>did it arrive?']);
    expect(service.rows.get(id)!.messages).toHaveLength(1);
    expect(texts(bob, id)).toEqual(['<did it arrive?']);
  });

  // The pane shows the list and the pending copies side by side: whichever completes a send, the
  // copy goes in the same turn as the message joins the list, so no frame shows it twice.
  it('never show a message twice while it moves from pending to the list', async () => {
    const { service, alice, id } = await activePair();
    const seen: string[][] = [];
    const record = () => seen.push(texts(alice, id));
    const unsubscribe = [alice.stores.messages.subscribe(record), alice.stores.pending.subscribe(record)];
    await alice.e2ee.sendE2eeMessage(id, 'by answer');
    service.loseAnswer('e2ee:message:send');
    await alice.e2ee.sendE2eeMessage(id, 'by push');
    await service.settle();
    unsubscribe.forEach((stop) => stop());
    expect(texts(alice, id)).toEqual(['>by answer', '>by push']);
    for (const state of seen) expect(new Set(state.map((t) => t.replace(' (pending)', ''))).size).toBe(state.length);
  });

  // The service's push of a sent message names the peer's device as its recipient.
  it('are completed by the service`s push when the answer is lost', async () => {
    const { service, alice, id } = await activePair();
    service.loseAnswer('e2ee:message:send');
    const sent = await alice.e2ee.sendE2eeMessage(id, 'echo');
    await service.settle();
    expect(alice.pushes.find(([event]) => event === 'e2ee:message:sent')?.[1]).toMatchObject({
      sender_device_id: 'dev-a',
      recipient_device_id: 'dev-b',
    });
    expect(texts(alice, id)).toEqual(['>echo']);
    expect(sent).toMatchObject({ shown: { plaintext: 'echo' } });
  });

  it('go when the service refuses them, and the refusal reaches the caller', async () => {
    const { service, alice, id } = await activePair();
    service.rows.get(id)!.status = 'delete_pending';
    await expect(alice.e2ee.sendE2eeMessage(id, 'refused')).rejects.toThrow('not_active');
    expect(texts(alice, id)).toEqual([]);
  });
});

describe('the conversation lock', () => {
  it('never hands out one counter twice to overlapping sends', async () => {
    const { service, alice, bob, id } = await activePair();
    await Promise.all([alice.e2ee.sendE2eeMessage(id, 'one'), alice.e2ee.sendE2eeMessage(id, 'two')]);
    await service.settle();
    expect(
      service.rows
        .get(id)!
        .messages.map((m) => m.counter)
        .sort(),
    ).toEqual([1, 2]);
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
    expect(row(bob, id)).toMatchObject({
      status: 'delete_pending',
      delete_requested_by: 'dev-a',
      i_requested_delete: false,
    });
    expect(row(alice, id)).toMatchObject({ i_requested_delete: true });
    await expect(alice.e2ee.approveE2eeDelete(id)).rejects.toThrow('forbidden');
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

describe('peer devices', () => {
  // Bob's first device dev-b is known to Alice from their conversation.
  async function knownPeer() {
    const pair = await activePair();
    const invite = (device: FakeDevice, id: number) =>
      get(device.stores.invites).find((i) => i.conversation_id === id)!;
    return { ...pair, invite };
  }

  it('says on the invite that a known peer writes from a new device, and trusts it once accepted', async () => {
    const { service, alice, invite } = await knownPeer();
    const bobLaptop = service.device(2, 'dev-b2');
    const second = await bobLaptop.e2ee.startE2eeConversation(1);
    await service.settle();
    expect(invite(alice, second).device_notice).toBe('new_device');
    await alice.e2ee.acceptE2eeInvite(invite(alice, second));
    await service.settle();
    expect(row(alice, second)?.peer_notice).toBeNull();
    await alice.e2ee.sendE2eeMessage(second, 'hello laptop');
    await service.settle();
    expect(texts(bobLaptop, second)).toEqual(['<hello laptop']);
    // The first device of a peer never met says nothing: there is nothing to compare it with.
    const carol = service.device(3, 'dev-c');
    const third = await carol.e2ee.startE2eeConversation(1);
    await service.settle();
    expect(invite(alice, third).device_notice).toBeNull();
  });

  it('holds an invite of the initiator until the user trusts the new device that accepted it', async () => {
    const { service, alice, invite } = await knownPeer();
    const bobLaptop = service.device(2, 'dev-b2');
    await bobLaptop.e2ee.initE2ee();
    const second = await alice.e2ee.startE2eeConversation(2);
    await service.settle();
    await bobLaptop.e2ee.acceptE2eeInvite(invite(bobLaptop, second));
    await service.settle();
    expect(row(alice, second)?.peer_notice).toBe('new_device');
    await expect(alice.e2ee.sendE2eeMessage(second, 'who is this?')).rejects.toThrow('peer_untrusted');
    await alice.e2ee.acceptE2eePeerKey(second);
    await alice.e2ee.sendE2eeMessage(second, 'welcome');
    await service.settle();
    expect(texts(bobLaptop, second)).toEqual(['<welcome']);
  });

  it('says that a device came back with another key, and that the user had verified the old one', async () => {
    const { service, alice, id, invite } = await knownPeer();
    await alice.e2ee.setE2eeVerified(id, true);
    // Bob's device lost its storage: same device id, new identity key.
    const bobAgain = service.device(2, 'dev-b');
    await bobAgain.e2ee.initE2ee();
    await service.settle();
    expect(row(alice, id)).toMatchObject({ status: 'revoked', has_session: false });
    const second = await bobAgain.e2ee.startE2eeConversation(1);
    await service.settle();
    expect(invite(alice, second).device_notice).toBe('verified_key_changed');

    const third = await alice.e2ee.startE2eeConversation(2);
    await service.settle();
    await bobAgain.e2ee.acceptE2eeInvite(invite(bobAgain, third));
    await service.settle();
    expect(row(alice, third)?.peer_notice).toBe('verified_key_changed');
    await alice.e2ee.acceptE2eePeerKey(third);
    expect(row(alice, third)).toMatchObject({ peer_notice: null, verified: false });
  });

  it('keeps a verified conversation on its device whatever the service says later', async () => {
    const { service, alice, bob, id } = await knownPeer();
    await alice.e2ee.setE2eeVerified(id, true);
    await alice.push('e2ee:conversation:accepted', {
      conversation_id: id,
      peer_device_id: 'dev-x',
      peer_identity_key: new Uint8Array(32).fill(3),
      peer_ephemeral_key: new Uint8Array(32).fill(4),
    });
    expect(row(alice, id)).toMatchObject({ verified: true, peer_device_id: 'dev-b', peer_notice: null });
    await alice.e2ee.sendE2eeMessage(id, 'still you?');
    await service.settle();
    expect(texts(bob, id)).toEqual(['<still you?']);
  });

  it('marks verification locally only', async () => {
    const { alice, bob, id } = await activePair();
    await alice.e2ee.setE2eeVerified(id, true);
    expect(row(alice, id)?.verified).toBe(true);
    await bob.e2ee.refreshE2eeConversations();
    expect(row(bob, id)?.verified).toBe(false);
  });
});
