import { createHmac, timingSafeEqual } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { userWithToken } from '../support/admin';
import { botInServer, ownerRest, serverWithChannel } from '../support/bot-owner';
import { connectChat, request, until } from '../support/chat-socket';
import { redirectPath, redirectTarget, startHttpsReceiver, type HttpsReceiver } from '../support/https-receiver';
import { startServer, type RunningServer } from '../support/kavro-server';

// Signed event posts from a real service to a bot's https address: a local receiver with a
// certificate of its own, reachable only because the service runs with the loopback setting on.

// An owner with a server, its "general" channel, and a bot in it.
async function ownerWithBot(server: RunningServer) {
  const token = await userWithToken(server, 'ada', 'Ada Lovelace');
  const { serverId, channelId } = await serverWithChannel(server, token, 'Hooks');
  const bot = await botInServer(server, token, serverId, 'Listener', 'listener');
  return { token, socket: await connectChat(server, token), channelId, botId: bot.id };
}

const signatureOf = (secret: string, body: Buffer): string =>
  `sha256=${createHmac('sha256', secret).update(body).digest('hex')}`;

describe('signed event posts', () => {
  let receiver: HttpsReceiver;
  beforeAll(async () => {
    receiver = await startHttpsReceiver();
  });
  afterAll(async () => {
    await receiver?.close();
  });

  it('reach a loopback receiver with the setting on, signed under the bot’s secret', async () => {
    const server = await startServer(['--outbound-allow-loopback', '--outbound-ca-file', receiver.caFile]);
    const { token, socket, channelId, botId } = await ownerWithBot(server);
    try {
      const config = await ownerRest(server, token, 'POST', `/api/bots/${botId}/event-config`, {
        event_url: `${receiver.url}/kavro/events`,
        events_enabled: true,
      });
      expect(config.status).toBe(200);
      const secret = config.body.event_secret as string;

      const sent = await request(socket, 'channel:message:send', {
        channelId,
        content: 'signed hello',
        replyToId: null,
        mediaIds: [],
      });
      expect(sent.error).toBeUndefined();
      await until(() => receiver.posts.length > 0, 'the event post');
      const post = receiver.posts[0];
      expect(post.path).toBe('/kavro/events');
      expect(post.headers['user-agent']).toBe('Kavro-Bot-Events/1');
      const signature = Buffer.from(String(post.headers['x-kavro-signature']));
      const expected = Buffer.from(signatureOf(secret, post.body));
      expect(signature.length === expected.length && timingSafeEqual(signature, expected)).toBe(true);
      const event = JSON.parse(post.body.toString());
      expect(event).toMatchObject({
        type: 'message.create',
        channelId,
        data: { content: 'signed hello', channel_id: channelId },
      });
    } finally {
      socket.close();
      await server.stop();
    }
  });

  it('never follow a redirect, even to an address the setting allows', async () => {
    const server = await startServer(['--outbound-allow-loopback', '--outbound-ca-file', receiver.caFile]);
    const { token, socket, channelId, botId } = await ownerWithBot(server);
    const before = receiver.posts.length;
    const moved = () => receiver.posts.slice(before).filter((p) => p.path === redirectPath);
    try {
      const config = await ownerRest(server, token, 'POST', `/api/bots/${botId}/event-config`, {
        event_url: `${receiver.url}${redirectPath}`,
        events_enabled: true,
      });
      expect(config.status).toBe(200);
      // A redirect followed would land before the next event's post.
      for (const [round, content] of ['first', 'second'].entries()) {
        const sent = await request(socket, 'channel:message:send', {
          channelId,
          content,
          replyToId: null,
          mediaIds: [],
        });
        expect(sent.error).toBeUndefined();
        await until(() => moved().length > round, `the ${content} event post`);
      }
      expect(receiver.posts.slice(before).map((p) => p.path)).toEqual([redirectPath, redirectPath]);
      expect(receiver.posts.some((p) => p.path === redirectTarget)).toBe(false);
    } finally {
      socket.close();
      await server.stop();
    }
  });

  it('refuse loopback, private and link-local addresses with the setting off', async () => {
    const server = await startServer(['--outbound-ca-file', receiver.caFile]);
    const { token, socket, botId } = await ownerWithBot(server);
    try {
      for (const url of [
        `${receiver.url}/kavro/events`,
        'https://localhost/x',
        'https://10.0.0.8/x',
        'https://169.254.169.254/x',
      ]) {
        const refused = await ownerRest(server, token, 'POST', `/api/bots/${botId}/event-config`, {
          event_url: url,
          events_enabled: true,
        });
        expect(refused.status, url).toBe(400);
        expect(refused.body.error, url).toBe('The event URL must be a public address.');
      }
      expect(receiver.posts.filter((p) => p.path === '/kavro/events')).toHaveLength(1);
    } finally {
      socket.close();
      await server.stop();
    }
  });
});
