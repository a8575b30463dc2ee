import { io, type Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { admin, userWithToken } from '../support/admin';
import { connectChat, request, TIMEOUT_MS } from '../support/chat-socket';
import { startServer, type RunningServer } from '../support/kavro-server';

// The attack: after signing out, the sockets that session opened went on answering requests.
describe('signing out', () => {
  let server: RunningServer;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(async () => {
    await server?.stop();
  });

  const voiceSocket = (token: string): Promise<Socket> => {
    const socket = io(server.voiceUrl, {
      auth: { token },
      forceNew: true,
      reconnection: false,
      transports: ['websocket'],
    });
    return new Promise((resolve, reject) => {
      socket.once('connect', () => resolve(socket));
      socket.once('connect_error', reject);
    });
  };
  const disconnected = (socket: Socket) =>
    new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('still connected')), TIMEOUT_MS);
      socket.once('disconnect', (reason) => {
        clearTimeout(timer);
        resolve(reason);
      });
    });

  it("ends that session's chat and voice sockets at once, and no other session's", async () => {
    const token = await userWithToken(server, 'river', 'River');
    const otherDevice = await admin(server, 'token', 'river');
    const chat = await connectChat(server, token);
    const voice = await voiceSocket(token);
    expect(await request(chat, 'friend:list')).not.toHaveProperty('error');

    const other = await connectChat(server, otherDevice);
    const chatGone = disconnected(chat);
    const voiceGone = disconnected(voice);
    const response = await fetch(new URL('/api/auth/logout', server.chatUrl), {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}` },
    });
    expect(response.status).toBe(200);
    expect(await chatGone).toBe('io server disconnect');
    expect(await voiceGone).toBe('io server disconnect');

    // Reconnecting with the old token is refused.
    await expect(connectChat(server, token)).rejects.toThrow('Unauthorized');
    expect(await request(other, 'friend:list')).not.toHaveProperty('error');
    other.disconnect();
  });
});
