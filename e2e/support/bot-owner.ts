import { connectChat, request } from './chat-socket';
import type { RunningServer } from './kavro-server';

// What a bot's owner does over the chat service's REST interface and chat socket in the bot tests.

export interface RestAnswer {
  status: number;
  body: Record<string, any>;
}

// A REST request with the owner's session token.
export async function ownerRest(
  server: RunningServer,
  token: string,
  method: string,
  path: string,
  body?: unknown,
): Promise<RestAnswer> {
  const response = await fetch(new URL(path, server.chatUrl), {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: (await response.json()) as Record<string, any> };
}

// A new server of the owner, with the id of its "general" text channel.
export async function serverWithChannel(
  server: RunningServer,
  token: string,
  name: string,
): Promise<{ serverId: number; channelId: number }> {
  const socket = await connectChat(server, token);
  try {
    const serverId = (await request(socket, 'server:create', { name })).serverId as number;
    const channels = (await request(socket, 'channels:list', { serverId })).channels as {
      id: number;
      name: string;
      type: string;
    }[];
    return { serverId, channelId: channels.find((c) => c.type === 'text' && c.name === 'general')!.id };
  } finally {
    socket.close();
  }
}

// A new bot of the owner, added to `serverId`; its id and its token.
export async function botInServer(
  server: RunningServer,
  token: string,
  serverId: number,
  name: string,
  username: string,
): Promise<{ id: number; token: string }> {
  const created = await ownerRest(server, token, 'POST', '/api/bots', { name, username });
  if (created.status !== 201) throw new Error(`the bot was not made: ${JSON.stringify(created.body)}`);
  const bot = created.body.bot as { id: number; token: string };
  const added = await ownerRest(server, token, 'POST', `/api/bots/${bot.id}/add-to-server`, { serverId });
  if (added.status !== 200) throw new Error(`the bot was not added: ${JSON.stringify(added.body)}`);
  return bot;
}
