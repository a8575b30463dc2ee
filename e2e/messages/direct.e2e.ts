import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';
import { startServer, type RunningServer } from '../support/kavro-server';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, recordPushes, request, until, type Ack, type Received } from '../support/chat-socket';

// Direct messages between two users over the chat socket: Alice on two sockets, Bob on one and
// Carol, who is no party, on one.

const EVENTS = ['message:received', 'message:edited', 'message:deleted', 'message:reaction:updated'];
const record = (socket: Socket) => recordPushes(socket, EVENTS);

describe('direct messages', () => {
  let server: RunningServer;
  let idA: number;
  let idB: number;
  let a1: Socket;
  let a2: Socket;
  let b: Socket;
  let c: Socket;
  let seenA1: Received[];
  let seenA2: Received[];
  let seenB: Received[];
  let seenC: Received[];

  beforeAll(async () => {
    server = await startServer();
    const tokenA = await userWithToken(server, 'alice', 'Alice');
    const tokenB = await userWithToken(server, 'bob', 'Bob');
    const tokenC = await userWithToken(server, 'carol', 'Carol');
    idA = (await sessionUser(server, tokenA)).id;
    idB = (await sessionUser(server, tokenB)).id;
    [a1, a2, b, c] = await Promise.all([tokenA, tokenA, tokenB, tokenC].map((t) => connectChat(server, t)));
    [seenA1, seenA2, seenB, seenC] = [a1, a2, b, c].map(record);
  });

  afterAll(async () => {
    for (const socket of [a1, a2, b, c]) socket?.disconnect();
    await server?.stop();
  });

  it("delivers a message once to the recipient and the sender's other socket, and lists the conversation", async () => {
    const ack = await request(a1, 'message:send', {
      recipientId: idB,
      content: '  hello bob  ',
      replyToId: null,
      mediaIds: [],
    });
    const message = ack.message as Record<string, unknown>;
    expect(message).toMatchObject({ sender_id: idA, content: 'hello bob', edited_at: null, reply_to_id: null });
    expect(message.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    await until(() => seenB.length > 0 && seenA2.length > 0, 'message:received');
    await new Promise((r) => setTimeout(r, 200));
    for (const seen of [seenB, seenA2]) {
      expect(seen).toEqual([{ event: 'message:received', payload: { senderId: idA, recipientId: idB, message } }]);
    }
    expect(seenA1).toEqual([]);
    expect(seenC).toEqual([]);

    const listed = await request(b, 'conversations:list');
    expect(listed.conversations).toEqual([
      expect.objectContaining({ type: 'dm', id: idA, other_user_id: idA, username: 'alice', display_name: 'Alice' }),
    ]);
    expect((await request(c, 'conversations:list')).conversations).toEqual([]);
  });

  it('refuses sends the service must not take', async () => {
    const cases: unknown[] = [
      { recipientId: idA, content: 'to myself', mediaIds: [] },
      { recipientId: 99999, content: 'nobody', mediaIds: [] },
      { recipientId: String(idB), content: 'id as text', mediaIds: [] },
      { recipientId: idB, content: '   ', mediaIds: [] },
      { recipientId: idB, content: 'x'.repeat(5001), mediaIds: [] },
      { recipientId: idB, content: 'media', mediaIds: [1] },
      { recipientId: idB, senderId: idB, content: 'spoofed', replyToId: 'x', mediaIds: [] },
    ];
    for (const payload of cases) expect((await request(a1, 'message:send', payload)).error).toBeTruthy();
  });

  it('pages history oldest first with hasMore, and shows nothing of it to a third user', async () => {
    // The first test sent one; four more stay inside the send limit.
    for (let i = 1; i <= 4; i++) {
      const [from, to]: [Socket, number] = i % 2 ? [b, idA] : [a1, idB];
      const payload = { recipientId: to, content: `m${i}`, replyToId: null, mediaIds: [] };
      const sent = await request(from, 'message:send', payload);
      expect(sent.message).toBeTruthy();
    }
    const newest = await request(b, 'messages:history', { recipientId: idA, limit: 3 });
    const newestIds = (newest.messages as { id: number }[]).map((m) => m.id);
    expect((newest.messages as { content: string }[]).map((m) => m.content)).toEqual(['m2', 'm3', 'm4']);
    expect(newest.hasMore).toBe(true);
    expect(newestIds).toEqual([...newestIds].sort((x, y) => x - y));
    const older = await request(a1, 'messages:history', { recipientId: idB, limit: 3, before: newestIds[0] });
    expect((older.messages as { content: string }[]).map((m) => m.content)).toEqual(['hello bob', 'm1']);
    expect(older.hasMore).toBe(false);

    expect((await request(c, 'messages:history', { recipientId: idA })).messages).toEqual([]);
    expect((await request(c, 'messages:history', { recipientId: idB })).messages).toEqual([]);
    expect((await request(a1, 'messages:history', { recipientId: idB, limit: 500 })).error).toBeTruthy();
  });

  it('pushes edits, reactions and deletes to both parties and refuses them to others', async () => {
    const page = await request(a1, 'messages:history', { recipientId: idB, limit: 1 });
    const [last] = page.messages as { id: number; sender_id: number }[];
    expect(last.sender_id).toBe(idA);
    const messageId = last.id;
    for (const seen of [seenA1, seenA2, seenB]) seen.length = 0;

    for (const [event, payload] of [
      ['message:edit', { messageId, content: 'sneaky' }],
      ['message:delete', { messageId }],
      ['message:reaction:add', { messageId, reaction: '👍' }],
    ] as const) {
      expect((await request(c, event, payload)).error).toBeTruthy();
      if (event !== 'message:reaction:add') expect((await request(b, event, payload)).error).toBeTruthy();
    }

    expect(await request(a2, 'message:edit', { messageId, content: 'edited' })).toEqual({});
    expect(await request(b, 'message:reaction:add', { messageId, reaction: '👍' })).toEqual({});
    expect(await request(a1, 'message:delete', { messageId })).toEqual({});

    const expected = [
      { event: 'message:edited', payload: { messageId, content: 'edited', edited_at: expect.any(String) } },
      { event: 'message:reaction:updated', payload: { messageId, reactions: { '👍': [idB] } } },
      { event: 'message:deleted', payload: { messageId } },
    ];
    await until(() => [seenA1, seenA2, seenB].every((s) => s.length >= 3), 'the pushes');
    for (const seen of [seenA1, seenA2, seenB]) expect(seen).toEqual(expected);
    expect(seenC).toEqual([]);

    const after = await request(b, 'messages:history', { recipientId: idA });
    expect((after.messages as { id: number }[]).some((m) => m.id === messageId)).toBe(false);
  });

  it('hides a conversation for the caller until a new message', async () => {
    expect(await request(b, 'conversation:hide', { otherUserId: idA })).toEqual({});
    expect((await request(b, 'conversations:list')).conversations).toEqual([]);
    expect((await request(a1, 'conversations:list')).conversations).toHaveLength(1);
    await request(a1, 'message:send', { recipientId: idB, content: 'back', replyToId: null, mediaIds: [] });
    expect((await request(b, 'conversations:list')).conversations).toHaveLength(1);
  });

  it('answers a burst of sends with the rate limit', async () => {
    const answers: Ack[] = [];
    for (let i = 0; i < 9; i++) {
      const payload = { recipientId: idB, content: `burst ${i}`, replyToId: null, mediaIds: [] };
      answers.push(await request(c, 'message:send', payload));
    }
    expect(answers.slice(0, 8).every((a) => a.message)).toBe(true);
    expect(answers[8]).toMatchObject({ error: "You're sending messages too fast.", code: 'rate_limit' });
    expect(answers[8].retryAfterMs).toBeGreaterThan(0);
  });
});
