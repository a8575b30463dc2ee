// Plays the chat service's side of encrypted conversations for unit tests, as
// server/src/chat/e2ee does it: devices of users, invites, acceptance, relaying ciphertext to the
// bound device, history pages and deletion, with the same answers, refusals and pushes (byte
// fields of pushes as bytes, of lists and pages as base64 text). Tests reach in to lose an
// answer, replay or forge a push.
import { IDBFactory } from 'fake-indexeddb';
import { get, writable } from 'svelte/store';
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import type { ChatEmitAck } from '$core/api/protocol';
import type { ChatTarget } from '$core/records';
import { pageQueueLocks, type Locks } from '../conversation-lock';
import { createE2ee } from '../e2ee.service';
import { createE2eeStores } from '../e2ee-stores';
import { bytesEqual, toBase64 } from '../protocol/bytes';
import { E2eeVault } from '../vault/e2ee-vault';
import { pageStorageKey } from '../vault/storage-key';

type Payload = Record<string, unknown>;

interface StoredMessage {
  id: number;
  sender_device_id: string;
  counter: number;
  ciphertext: Uint8Array;
  nonce: Uint8Array;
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
  deleteByUser: number | null;
  messages: StoredMessage[];
}

interface Push {
  user: number;
  device?: string; // every device of the user when absent
  event: string;
  payload: unknown;
  // Which of the addressed devices' sockets: all, or all but the asking one, or only it.
  sockets?: 'all' | 'others' | 'asker';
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

const HISTORY_LIMIT = 200;

export function fakeE2eeService() {
  const keys = new Map<string, Uint8Array>();
  const rows = new Map<number, Row>();
  const devices: FakeDevice[] = [];
  let nextId = 1;
  let nextMessageId = 1;
  let loseNextAnswer: string | null = null;
  let settled: Promise<unknown>[] = [];
  // Every request the clients made: device, event, payload.
  const asked: [string, string, Payload][] = [];

  const deviceKey = (user: number, id: string) => `${user}/${id}`;
  const bound = (row: Row, user: number) => (user === row.initiator ? row.initiatorDevice : row.peerDevice);
  const other = (row: Row, user: number) => (user === row.initiator ? row.peer : row.initiator);
  const takesPart = (r: Row | undefined, user: number): r is Row => !!r && (r.initiator === user || r.peer === user);

  // The devices online now get the pushes on a later turn, as separate socket events. Settles
  // once the clients handled them.
  function deliver(from: FakeDevice, pushes: Push[]): Promise<unknown> {
    const sends: (() => unknown)[] = [];
    for (const p of pushes) {
      for (const d of devices) {
        if (d.user !== p.user || !d.online || (p.device !== undefined && d.id !== p.device)) continue;
        if (p.sockets === 'others' && d === from) continue;
        if (p.sockets === 'asker' && d !== from) continue;
        sends.push(() => d.push(p.event, p.payload));
      }
    }
    return new Promise((resolve) => setTimeout(() => resolve(Promise.allSettled(sends.map((send) => send()))), 0));
  }

  const refuse = (code: string) => ({ answer: { error: code, code }, pushes: [] as Push[] });
  const ok = (answer: Payload = {}, pushes: Push[] = []) => ({ answer, pushes });
  const ref = (id: number) => ({ conversation_id: id });

  function inviteOf(r: Row) {
    return {
      conversation_id: r.id,
      initiator_user_id: r.initiator,
      initiator_username: `user${r.initiator}`,
      initiator_display_name: '',
      initiator_device_id: r.initiatorDevice,
      initiator_identity_key: r.initiatorKey,
      initiator_ephemeral_key: r.initiatorEphemeral,
      created_at: r.id,
    };
  }

  function revoke(user: number, device: string): Push[] {
    const pushes: Push[] = [];
    for (const r of rows.values()) {
      if (!['pending', 'active', 'delete_pending'].includes(r.status)) continue;
      const binds =
        (r.initiator === user && r.initiatorDevice === device) || (r.peer === user && r.peerDevice === device);
      if (!binds) continue;
      if (r.status === 'pending') pushes.push({ user: r.peer, event: 'e2ee:invite:cancelled', payload: ref(r.id) });
      Object.assign(r, { status: 'revoked', deleteBy: null, deleteByUser: null });
      for (const side of [r.initiator, r.peer])
        pushes.push({ user: side, event: 'e2ee:conversation:revoked', payload: ref(r.id) });
    }
    return pushes;
  }

  function handle(from: FakeDevice, event: string, p: Payload): { answer: Payload; pushes: Push[] } {
    const row = rows.get(p.conversation_id as number);
    const me = from.user;
    switch (event) {
      case 'e2ee:device:register': {
        // A known device with another key is a new device: what was bound to the old one ends.
        const key = p.identity_key as Uint8Array;
        const known = keys.get(deviceKey(me, from.id));
        const pushes = known && !bytesEqual(known, key) ? revoke(me, from.id) : [];
        keys.set(deviceKey(me, from.id), key);
        return ok({}, pushes);
      }
      case 'e2ee:conversation:list': {
        const listed = [...rows.values()]
          .filter((r) => r.initiator === me || (r.peer === me && r.status !== 'pending' && r.status !== 'rejected'))
          .map((r) => ({
            id: r.id,
            status: r.status,
            other_user_id: other(r, me),
            other_username: `user${other(r, me)}`,
            other_display_name: '',
            other_avatar_url: '',
            peer_device_id: r.peerDevice,
            initiator_device_id: r.initiatorDevice,
            i_am_initiator: r.initiator === me,
            last_message_at: r.messages.at(-1)?.sent_at ?? null,
            created_at: r.id,
            delete_requested_by: r.deleteBy,
            i_requested_delete: r.deleteByUser === me,
            ...(r.initiator === me && r.peerEphemeral
              ? { peer_identity_key: toBase64(r.peerKey!), peer_ephemeral_key: toBase64(r.peerEphemeral) }
              : {}),
          }));
        const invites = [...rows.values()].filter((r) => r.peer === me && r.status === 'pending');
        return ok(
          { conversations: listed },
          invites.map((r) => ({ user: me, event: 'e2ee:invite:incoming', payload: inviteOf(r), sockets: 'asker' })),
        );
      }
      case 'e2ee:conversation:invite': {
        const peer = p.peer_user_id as number;
        if (peer === me) return refuse('self_not_allowed');
        const key = keys.get(deviceKey(me, from.id));
        if (!key) return refuse('device_not_registered');
        if (![...keys.keys()].some((k) => k.startsWith(`${peer}/`))) return refuse('peer_has_no_devices');
        const r: Row = {
          id: nextId++,
          status: 'pending',
          initiator: me,
          initiatorDevice: from.id,
          initiatorKey: key,
          initiatorEphemeral: p.initiator_ephemeral_key as Uint8Array,
          peer,
          peerDevice: null,
          deleteBy: null,
          deleteByUser: null,
          messages: [],
        };
        rows.set(r.id, r);
        return ok({ conversation_id: r.id }, [{ user: peer, event: 'e2ee:invite:incoming', payload: inviteOf(r) }]);
      }
      case 'e2ee:conversation:accept': {
        if (!takesPart(row, me)) return refuse('not_found');
        if (row.peer !== me) return refuse('forbidden');
        const ephemeral = p.acceptor_ephemeral_key as Uint8Array;
        if (row.peerDevice) {
          if (row.peerDevice === from.id && bytesEqual(row.peerEphemeral!, ephemeral)) return ok();
          return refuse('already_accepted');
        }
        if (row.status !== 'pending') return refuse('not_pending');
        Object.assign(row, {
          status: 'active',
          peerDevice: from.id,
          peerKey: keys.get(deviceKey(me, from.id)),
          peerEphemeral: ephemeral,
        });
        const accepted = {
          conversation_id: row.id,
          peer_device_id: from.id,
          peer_identity_key: row.peerKey,
          peer_ephemeral_key: row.peerEphemeral,
        };
        return ok({}, [
          { user: row.initiator, event: 'e2ee:conversation:accepted', payload: accepted },
          { user: me, event: 'e2ee:invite:cancelled', payload: ref(row.id), sockets: 'others' },
        ]);
      }
      case 'e2ee:conversation:reject':
        if (!takesPart(row, me)) return refuse('not_found');
        if (row.peer !== me) return refuse('forbidden');
        if (row.status !== 'pending') return refuse('not_pending');
        row.status = 'rejected';
        return ok({}, [
          { user: row.initiator, event: 'e2ee:conversation:rejected', payload: ref(row.id) },
          { user: me, event: 'e2ee:invite:cancelled', payload: ref(row.id), sockets: 'others' },
        ]);
      case 'e2ee:message:send': {
        if (!takesPart(row, me)) return refuse('not_found');
        if (bound(row, me) !== from.id) return refuse('not_bound');
        if (row.status !== 'active') return refuse('not_active');
        const ciphertext = p.ciphertext as Uint8Array;
        const nonce = p.nonce as Uint8Array;
        const same = row.messages.find((m) => m.sender_device_id === from.id && m.counter === p.counter);
        if (same) {
          if (!bytesEqual(same.ciphertext, ciphertext) || !bytesEqual(same.nonce, nonce))
            return refuse('counter_reused');
          return ok({ message_id: same.id, sent_at: same.sent_at });
        }
        const message: StoredMessage = {
          id: nextMessageId++,
          sender_device_id: from.id,
          counter: p.counter as number,
          ciphertext,
          nonce,
          sent_at: 1000 + row.messages.length,
        };
        row.messages.push(message);
        const recipient = bound(row, other(row, me))!;
        const pushed = {
          conversation_id: row.id,
          message_id: message.id,
          sender_device_id: from.id,
          recipient_device_id: recipient,
          counter: message.counter,
          ciphertext,
          nonce,
          sent_at: message.sent_at,
        };
        return ok({ message_id: message.id, sent_at: message.sent_at }, [
          { user: other(row, me), device: recipient, event: 'e2ee:message:received', payload: pushed },
          { user: me, device: from.id, event: 'e2ee:message:sent', payload: pushed },
        ]);
      }
      case 'e2ee:message:history': {
        if (!takesPart(row, me)) return refuse('not_found');
        if (bound(row, me) !== from.id) return refuse('not_bound');
        const limit = Math.min(typeof p.limit === 'number' ? p.limit : HISTORY_LIMIT, HISTORY_LIMIT);
        const before = typeof p.before === 'number' ? p.before : Infinity;
        const messages = row.messages
          .filter((m) => m.id < before)
          .reverse()
          .slice(0, limit)
          .map((m) => ({ ...m, ciphertext: toBase64(m.ciphertext), nonce: toBase64(m.nonce) }));
        return ok({ messages });
      }
      case 'e2ee:conversation:delete': {
        if (!takesPart(row, me)) return refuse('not_found');
        if (row.status === 'active' || row.status === 'delete_pending') {
          Object.assign(row, { status: 'delete_pending', deleteBy: from.id, deleteByUser: me });
          return ok({ outcome: 'pending_peer' }, [
            { user: other(row, me), event: 'e2ee:conversation:delete:requested', payload: ref(row.id) },
            { user: me, event: 'e2ee:conversation:delete:requested', payload: ref(row.id), sockets: 'others' },
          ]);
        }
        rows.delete(row.id);
        const ended =
          row.status === 'pending' && me === row.initiator
            ? { user: row.peer, event: 'e2ee:invite:cancelled', payload: ref(row.id) }
            : { user: other(row, me), event: 'e2ee:conversation:deleted', payload: ref(row.id) };
        return ok({ outcome: 'deleted' }, [
          ended,
          { user: me, event: 'e2ee:conversation:deleted', payload: ref(row.id), sockets: 'others' },
        ]);
      }
      case 'e2ee:conversation:delete:approve':
        if (!takesPart(row, me)) return refuse('not_found');
        if (row.status !== 'delete_pending') return refuse('not_pending');
        if (row.deleteByUser === me) return refuse('forbidden');
        rows.delete(row.id);
        return ok(
          {},
          [row.initiator, row.peer].map((user) => ({ user, event: 'e2ee:conversation:deleted', payload: ref(row.id) })),
        );
      case 'e2ee:conversation:delete:reject':
        if (!takesPart(row, me)) return refuse('not_found');
        if (row.status !== 'delete_pending') return refuse('not_pending');
        Object.assign(row, { status: 'active', deleteBy: null, deleteByUser: null });
        return ok(
          {},
          [row.initiator, row.peer].map((user) => ({
            user,
            event: 'e2ee:conversation:delete:rejected',
            payload: ref(row.id),
          })),
        );
      default:
        return refuse('unknown_event');
    }
  }

  // `factory` is the browser's databases: another account on the same browser shares them.
  function device(user: number, id: string, locks: Locks = pageQueueLocks(), factory = new IDBFactory()): FakeDevice {
    const stores = createE2eeStores();
    const activeChat = writable<ChatTarget | null>(null);
    const emitAck = (async (event: string, payload?: unknown) => {
      // Bytes reach the service as copies, as over a socket.
      const copy = structuredClone((payload ?? {}) as Payload);
      asked.push([id, event, copy]);
      const { answer, pushes } = handle(self, event, copy);
      const delivered = deliver(self, answer.error ? [] : pushes);
      if (loseNextAnswer === event) {
        loseNextAnswer = null;
        // The client's time-out comes long after the service's pushes.
        await delivered;
        throw new AckTimeoutError(`'${event}' timed out`);
      }
      if (answer.error) throw new AckError(String(answer.error), String(answer.code));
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
        handleRateLimitError: () => false,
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
    asked,
    // A request of `from` as the service takes it, pushes and all: sends made outside its client.
    request(from: FakeDevice, event: string, payload: Payload): Payload {
      const { answer, pushes } = handle(from, event, payload);
      deliver(from, answer.error ? [] : pushes);
      return answer;
    },
    // The answer to the next request of `event` never arrives, though the service acted on it.
    loseAnswer(event: string) {
      loseNextAnswer = event;
    },
    // Waits until every push sent so far, and the work it started, has run.
    async settle(): Promise<void> {
      for (let round = 0; round < 20; round += 1) {
        await new Promise((resolve) => setTimeout(resolve, 0));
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
