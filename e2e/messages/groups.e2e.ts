import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';
import { startServer, type RunningServer } from '../support/kavro-server';
import { sessionUser, userWithToken } from '../support/admin';
import { connectChat, recordPushes, request, until, type Received } from '../support/chat-socket';

// A group over the chat socket: Alice creates it with her friend Bob; Alice has two sockets,
// Carol is no member.

const EVENTS = [
  'group:created',
  'group:updated',
  'group:member_kicked',
  'group:message:received',
  'message:edited',
  'message:reaction:updated',
];
const record = (socket: Socket) => recordPushes(socket, EVENTS);

describe('groups', () => {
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
  let groupId: number;

  beforeAll(async () => {
    server = await startServer();
    const tokenA = await userWithToken(server, 'alice', 'Alice');
    const tokenB = await userWithToken(server, 'bob', 'Bob');
    const tokenC = await userWithToken(server, 'carol', 'Carol');
    idA = (await sessionUser(server, tokenA)).id;
    idB = (await sessionUser(server, tokenB)).id;
    [a1, a2, b, c] = await Promise.all([tokenA, tokenA, tokenB, tokenC].map((t) => connectChat(server, t)));
    expect(await request(a1, 'friend:request', 'bob')).not.toHaveProperty('error');
    expect(await request(b, 'friend:accept', idA)).not.toHaveProperty('error');
    [seenA1, seenA2, seenB, seenC] = [a1, a2, b, c].map(record);
  });

  afterAll(async () => {
    for (const socket of [a1, a2, b, c]) socket?.disconnect();
    await server?.stop();
  });

  it('creates a group that its members list beside their direct chats', async () => {
    const ack = await request(a1, 'group:create', { name: ' Trip ', memberIds: [idB] });
    groupId = ack.groupId as number;
    expect(groupId).toBeGreaterThan(0);
    const created = { event: 'group:created', payload: { id: groupId, name: 'Trip', creator_id: idA } };
    await until(() => seenB.length > 0 && seenA2.length > 0, 'group:created');
    expect(seenB).toEqual([created]);
    expect(seenA2).toEqual([created]);

    const listed = await request(b, 'conversations:list');
    expect(listed.conversations).toEqual([
      expect.objectContaining({ type: 'group', id: groupId, name: 'Trip', creator_id: idA, icon_url: null }),
    ]);
    const members = await request(b, 'group:members', groupId);
    expect(members.creatorId).toBe(idA);
    expect((members.members as { id: number }[]).map((m) => m.id)).toEqual([idA, idB]);
    expect((await request(c, 'group:members', groupId)).error).toBeTruthy();
  });

  it('sends, edits and reacts through the requests direct chats use', async () => {
    for (const seen of [seenA1, seenA2, seenB, seenC]) seen.length = 0;
    const ack = await request(b, 'group:message:send', { groupId, content: 'hi all', replyToId: null, mediaIds: [] });
    const message = ack.message as { id: number };
    await until(() => seenA1.length > 0 && seenA2.length > 0, 'group:message:received');
    for (const seen of [seenA1, seenA2]) {
      expect(seen).toEqual([{ event: 'group:message:received', payload: { groupId, senderId: idB, message } }]);
    }
    expect(seenB).toEqual([]);

    const history = await request(a1, 'messages:history', { groupId, limit: 50 });
    expect(history).toEqual({ messages: [message], hasMore: false });
    expect((await request(c, 'messages:history', { groupId, limit: 50 })).error).toBeTruthy();
    expect((await request(c, 'group:message:send', { groupId, content: 'x' })).error).toBeTruthy();
    expect((await request(a1, 'message:edit', { messageId: message.id, content: 'mine' })).error).toBeTruthy();

    expect(await request(b, 'message:edit', { messageId: message.id, content: 'hi everyone' })).toEqual({});
    expect(await request(a1, 'message:reaction:add', { messageId: message.id, reaction: '👍' })).toEqual({});
    await until(() => seenB.length === 2, 'edit and reaction pushes');
    expect(seenB.map((p) => p.event)).toEqual(['message:edited', 'message:reaction:updated']);
    expect(seenB[1].payload).toEqual({ messageId: message.id, reactions: { '👍': [idA] } });
    expect(seenC).toEqual([]);
  });

  it('deleting the group removes it from the other members at once', async () => {
    for (const seen of [seenA1, seenA2, seenB, seenC]) seen.length = 0;
    expect((await request(b, 'group:delete', groupId)).error).toBeTruthy();
    expect(await request(a1, 'group:delete', groupId)).toEqual({});
    await until(() => seenB.length > 0, 'group:member_kicked');
    expect(seenB).toEqual([{ event: 'group:member_kicked', payload: { groupId, userId: idB } }]);
    expect((await request(b, 'conversations:list')).conversations).toEqual([]);
  });
});
