import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, request, type Ack } from '../support/chat-socket';
import { startServer, type RunningServer } from '../support/kavro-server';

// socket.io-client, with its default options as bots and other clients keep them, takes at most
// 10 binary attachments in one packet and drops the socket on more. The service's answers with
// many byte fields, encrypted conversations' lists and history pages, reach it whole.

const fromBase64 = (value: unknown) => Buffer.from(String(value), 'base64');

describe('answers with many byte fields on a client with its default options', () => {
  let server: RunningServer;
  let alice: Socket;
  let bob: Socket;
  // Why each socket went, if it did.
  const drops: string[] = [];
  const conversations: number[] = [];
  const keys = new Map<number, { identity: Buffer; ephemeral: Buffer }>();

  const ask = async (socket: Socket, event: string, payload: unknown): Promise<Ack> => {
    const ack = await request(socket, event, payload);
    expect(ack.error, event).toBeUndefined();
    return ack;
  };

  beforeAll(async () => {
    server = await startServer();
    const aliceToken = await userWithToken(server, 'alice', 'Alice');
    const bobToken = await userWithToken(server, 'bob', 'Bob');
    const aliceId = (await sessionUser(server, aliceToken)).id;
    const bobId = (await sessionUser(server, bobToken)).id;
    alice = await connectChat(server, aliceToken, undefined, 'a11ce-0001');
    bob = await connectChat(server, bobToken, undefined, 'b0b-0001');
    for (const socket of [alice, bob]) socket.on('disconnect', (reason) => drops.push(reason));
    await ask(alice, 'friend:request', 'bob');
    await ask(bob, 'friend:accept', aliceId);
    const bobIdentity = randomBytes(32);
    for (const [socket, identity] of [
      [alice, randomBytes(32)],
      [bob, bobIdentity],
    ] as const) {
      await ask(socket, 'e2ee:device:register', { identity_key: identity, platform: 'bot', device_name: 'test' });
    }
    for (let i = 0; i < 7; i += 1) {
      const { conversation_id: id } = await ask(alice, 'e2ee:conversation:invite', {
        peer_user_id: bobId,
        initiator_ephemeral_key: randomBytes(32),
      });
      const ephemeral = randomBytes(32);
      await ask(bob, 'e2ee:conversation:accept', { conversation_id: id, acceptor_ephemeral_key: ephemeral });
      conversations.push(id as number);
      keys.set(id as number, { identity: bobIdentity, ephemeral });
    }
  });

  afterAll(async () => {
    alice?.disconnect();
    bob?.disconnect();
    await server?.stop();
  });

  it('lists 7 conversations with both keys of the other side', async () => {
    const { conversations: listed } = await ask(alice, 'e2ee:conversation:list', undefined);
    const rows = listed as Record<string, unknown>[];
    expect(rows.map((row) => row.id).sort()).toEqual([...conversations].sort());
    for (const row of rows) {
      const expected = keys.get(row.id as number)!;
      expect(fromBase64(row.peer_identity_key)).toEqual(expected.identity);
      expect(fromBase64(row.peer_ephemeral_key)).toEqual(expected.ephemeral);
    }
    expect(drops).toEqual([]);
  });

  it('pages a history of 12 messages, newest first', async () => {
    const id = conversations[0];
    const sent = new Map<string, Buffer>();
    // Both sides write: the service takes 8 messages in 5 seconds from one user.
    for (let counter = 1; counter <= 6; counter += 1) {
      for (const [socket, device] of [
        [alice, 'a11ce-0001'],
        [bob, 'b0b-0001'],
      ] as const) {
        const ciphertext = randomBytes(40);
        await ask(socket, 'e2ee:message:send', { conversation_id: id, ciphertext, nonce: randomBytes(24), counter });
        sent.set(`${device}/${counter}`, ciphertext);
      }
    }
    const { messages } = await ask(bob, 'e2ee:message:history', { conversation_id: id, limit: 12 });
    const page = messages as Record<string, unknown>[];
    expect(page).toHaveLength(12);
    const ids = page.map((m) => m.id as number);
    expect(ids).toEqual([...ids].sort((a, b) => b - a));
    for (const m of page) {
      expect(fromBase64(m.ciphertext)).toEqual(sent.get(`${m.sender_device_id}/${m.counter}`));
      expect(fromBase64(m.nonce)).toHaveLength(24);
    }
    const { messages: older } = await ask(bob, 'e2ee:message:history', {
      conversation_id: id,
      limit: 12,
      before: ids[4],
    });
    expect((older as { id: number }[]).map((m) => m.id)).toEqual(ids.slice(5));
    expect(drops).toEqual([]);
    expect(alice.connected && bob.connected).toBe(true);
  });
});
