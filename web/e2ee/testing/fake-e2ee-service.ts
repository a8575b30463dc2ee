// Plays the chat service's side of encrypted conversations for unit tests: devices of users,
// invites, acceptance, relaying ciphertext to the bound device, history and deletion. Tests
// reach in to lose an answer, replay or forge a push.
import { IDBFactory } from 'fake-indexeddb';
import { get, writable } from 'svelte/store';
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import type { ChatEmitAck } from '$core/api/protocol';
import type { ChatTarget } from '$core/records';
import { pageQueueLocks, type Locks } from '../conversation-lock';
import { createE2ee } from '../e2ee.service';
import { createE2eeStores } from '../e2ee-stores';
import { E2eeVault } from '../vault/e2ee-vault';
import { pageStorageKey } from '../vault/storage-key';

type Payload = Record<string, unknown>;

interface StoredMessage {
  id: number;
  sender_device_id: string;
  counter: unknown;
  ciphertext: unknown;
  nonce: unknown;
  sent_at: number;
}

interface Row {
  id: number;
  status: string;
  initiator: number;
  initiatorDevice: string;
  initiatorKey: Uint8Array;
  initiatorEphemeral: Uint8Array;
  peer: number;
  peerDevice: string | null;
  peerKey?: Uint8Array;
  peerEphemeral?: Uint8Array;
  deleteBy: string | null;
  messages: StoredMessage[];
}

export interface FakeDevice {
  user: number;
  id: string;
  e2ee: ReturnType<typeof createE2ee>;
  stores: ReturnType<typeof createE2eeStores>;
  activeChat: ReturnType<typeof writable<ChatTarget | null>>;
  factory: IDBFactory;
  // Pushes the device received, in order.
  pushes: [string, unknown][];
  push(event: string, payload: unknown): Promise<unknown>;
  online: boolean;
}

export function fakeE2eeService() {
  const keys = new Map<string, Uint8Array>();
  const rows = new Map<number, Row>();
  const devices: FakeDevice[] = [];
  let nextId = 1;
  let loseNextAnswer: string | null = null;
  let settled: Promise<unknown>[] = [];

  const deviceKey = (user: number, id: string) => `${user}/${id}`;
  const sideDevice = (row: Row, user: number) => (user === row.initiator ? row.initiatorDevice : row.peerDevice);
  const deliver = (user: number, event: string, payload: unknown, device?: string | null) => {
    for (const d of devices) {
      if (d.user === user && d.online && (device === undefined || d.id === device)) void d.push(event, payload);
    }
  };

  function handle(from: FakeDevice, event: string, p: Payload): unknown {
    const row = rows.get(p.conversation_id as number);
    const mine = (r: Row | undefined): r is Row => !!r && (r.initiator === from.user || r.peer === from.user);
    switch (event) {
      case 'e2ee:device:register':
        keys.set(deviceKey(from.user, from.id), p.identity_key as Uint8Array);
        return {};
      case 'e2ee:conversation:list': {
        for (const r of rows.values()) {
          if (r.peer === from.user && r.status === 'pending') void from.push('e2ee:invite:incoming', inviteOf(r));
        }
        const conversations = [...rows.values()]
          .filter((r) => mine(r) && !(r.peer === from.user && r.status === 'pending'))
          .map((r) => ({
            id: r.id,
            status: r.status,
            other_user_id: r.initiator === from.user ? r.peer : r.initiator,
            peer_device_id: r.peerDevice,
            initiator_device_id: r.initiatorDevice,
            i_am_initiator: r.initiator === from.user,
            created_at: r.id,
            last_message_at: null,
            delete_requested_by: r.deleteBy,
            peer_identity_key: r.peerKey,
            peer_ephemeral_key: r.peerEphemeral,
          }));
        return { conversations };
      }
      case 'e2ee:conversation:invite': {
        const peer = p.peer_user_id as number;
        const r: Row = {
          id: nextId++,
          status: 'pending',
          initiator: from.user,
          initiatorDevice: from.id,
          initiatorKey: keys.get(deviceKey(from.user, from.id))!,
          initiatorEphemeral: p.initiator_ephemeral_key as Uint8Array,
          peer,
          peerDevice: null,
          deleteBy: null,
          messages: [],
        };
        rows.set(r.id, r);
        deliver(peer, 'e2ee:invite:incoming', inviteOf(r));
        return { conversation_id: r.id };
      }
      case 'e2ee:conversation:accept': {
        if (!mine(row) || row.peer !== from.user || row.status !== 'pending') return { error: 'not_pending' };
        Object.assign(row, {
          status: 'active',
          peerDevice: from.id,
          peerKey: keys.get(deviceKey(from.user, from.id)),
          peerEphemeral: p.acceptor_ephemeral_key,
        });
        deliver(row.initiator, 'e2ee:conversation:accepted', {
          conversation_id: row.id,
          peer_device_id: from.id,
          peer_identity_key: row.peerKey,
          peer_ephemeral_key: row.peerEphemeral,
        });
        return {};
      }
      case 'e2ee:message:send': {
        if (!mine(row) || row.status !== 'active' || sideDevice(row, from.user) !== from.id) {
          return { error: 'not_bound' };
        }
        const same = row.messages.find((m) => m.sender_device_id === from.id && m.counter === p.counter);
        if (same) return { message_id: same.id, sent_at: same.sent_at };
        const message: StoredMessage = {
          id: nextId++,
          sender_device_id: from.id,
          counter: p.counter,
          ciphertext: p.ciphertext,
          nonce: p.nonce,
          sent_at: 1000 + row.messages.length,
        };
        row.messages.push(message);
        const other = from.user === row.initiator ? row.peer : row.initiator;
        const pushed = { ...message, id: undefined, message_id: message.id, conversation_id: row.id };
        const recipient = sideDevice(row, other);
        deliver(other, 'e2ee:message:received', { ...pushed, recipient_device_id: recipient }, recipient);
        deliver(from.user, 'e2ee:message:sent', pushed, from.id);
        return { message_id: message.id, sent_at: message.sent_at };
      }
      case 'e2ee:message:history':
        if (!mine(row) || sideDevice(row, from.user) !== from.id) return { error: 'not_bound' };
        return { messages: row.messages };
      case 'e2ee:conversation:delete': {
        if (!mine(row)) return { error: 'not_found' };
        if (row.status === 'active' || row.status === 'delete_pending') {
          Object.assign(row, { status: 'delete_pending', deleteBy: from.id });
          deliver(from.user === row.initiator ? row.peer : row.initiator, 'e2ee:conversation:delete:requested', {});
          return { outcome: 'pending_peer' };
        }
        rows.delete(row.id);
        return { outcome: 'deleted' };
      }
      case 'e2ee:conversation:delete:approve':
        if (!mine(row) || row.status !== 'delete_pending') return { error: 'not_pending' };
        rows.delete(row.id);
        for (const user of [row.initiator, row.peer]) {
          deliver(user, 'e2ee:conversation:deleted', { conversation_id: row.id });
        }
        return {};
      default:
        return {};
    }
  }

  function inviteOf(r: Row) {
    return {
      conversation_id: r.id,
      initiator_user_id: r.initiator,
      initiator_device_id: r.initiatorDevice,
      initiator_identity_key: r.initiatorKey,
      initiator_ephemeral_key: r.initiatorEphemeral,
      created_at: r.id,
    };
  }

  // `factory` is the browser's databases: another account on the same browser shares them.
  function device(user: number, id: string, locks: Locks = pageQueueLocks(), factory = new IDBFactory()): FakeDevice {
    const stores = createE2eeStores();
    const activeChat = writable<ChatTarget | null>(null);
    const emitAck = (async (event: string, payload?: unknown) => {
      // Bytes reach the service as copies, as over a socket.
      const answer = handle(self, event, structuredClone((payload ?? {}) as Payload)) as Payload;
      if (loseNextAnswer === event) {
        loseNextAnswer = null;
        throw new AckTimeoutError(`'${event}' timed out`);
      }
      if (answer.error) throw new AckError(String(answer.error), String(answer.error));
      return answer;
    }) as ChatEmitAck;
    const self: FakeDevice = {
      user,
      id,
      stores,
      activeChat,
      factory,
      pushes: [],
      online: true,
      e2ee: createE2ee({
        emitAck,
        deviceId: () => id,
        accountId: () => user,
        devicePlatform: () => 'web',
        deviceName: () => `test ${id}`,
        openVault: () => E2eeVault.open(pageStorageKey, factory),
        locks,
        stores,
        activeChat,
      }),
      push(event, payload) {
        self.pushes.push([event, payload]);
        const handlers = self.e2ee.pushHandlers as Record<string, ((payload: unknown) => Promise<void>) | undefined>;
        const done = Promise.resolve().then(() => handlers[event]?.(structuredClone(payload)));
        settled.push(done);
        return done;
      },
    };
    devices.push(self);
    return self;
  }

  return {
    device,
    rows,
    // The answer to the next request of `event` never arrives, though the service acted on it.
    loseAnswer(event: string) {
      loseNextAnswer = event;
    },
    // Waits until every push sent so far, and the work it started, has run.
    async settle(): Promise<void> {
      for (let round = 0; round < 20; round += 1) {
        const waiting = settled;
        settled = [];
        await Promise.allSettled(waiting);
        if (!settled.length) return;
      }
    },
  };
}

// Two users on one device each, with an active conversation between them.
export async function activePair(locks?: Locks) {
  const service = fakeE2eeService();
  const alice = service.device(1, 'dev-a', locks);
  const bob = service.device(2, 'dev-b', locks);
  await alice.e2ee.initE2ee();
  await bob.e2ee.initE2ee();
  const id = await alice.e2ee.startE2eeConversation(2);
  await service.settle();
  const [invite] = get(bob.stores.invites);
  await bob.e2ee.acceptE2eeInvite(invite);
  await service.settle();
  return { service, alice, bob, id };
}
