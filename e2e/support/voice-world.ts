import { connectChat, request } from './chat-socket';
import type { RunningServer } from './kavro-server';

export interface VoiceWorld {
  serverId: number;
  channelId: number;
}

// A server of `ownerToken` with one voice channel, which `memberTokens` join by invite; made
// through the chat socket as the client makes it.
export async function serverWithVoiceChannel(
  server: RunningServer,
  ownerToken: string,
  memberTokens: readonly string[],
  names = { server: 'Voice Lab', channel: 'lounge' },
): Promise<VoiceWorld> {
  const owner = await connectChat(server, ownerToken);
  try {
    const created = await request(owner, 'server:create', { name: names.server, iconUrl: null });
    const serverId = created.serverId as number;
    const channel = await request(owner, 'channel:create', { serverId, name: names.channel, type: 'voice' });
    const channelId = channel.channelId as number;
    const invite = await request(owner, 'invite:create', { serverId, expiresInDays: 1, maxUses: 0 });
    for (const token of memberTokens) {
      const member = await connectChat(server, token);
      try {
        const joined = await request(member, 'server:join', invite.code);
        if (joined.error) throw new Error(`server:join: ${joined.error}`);
      } finally {
        member.disconnect();
      }
    }
    if (!serverId || !channelId) throw new Error(`no server or channel: ${JSON.stringify({ created, channel })}`);
    return { serverId, channelId };
  } finally {
    owner.disconnect();
  }
}
