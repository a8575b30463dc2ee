// The live events of text channels: each push is checked and handed to the channel service.
import { isRecord, toId } from '$core/api/payload';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import type { ChannelMessage } from '$core/records';
import type { MessageChange } from '../timeline/message-lists';
import { isRawMessage } from '../timeline/message-normalise';
import { channelMessaging, type ChannelMessaging } from './channel-messaging.service';

export type ChannelPushes = Pick<ChannelMessaging, 'receiveChannelMessage' | 'applyChannelChange'>;

// A push without `channelId` is filed under its message's channel. Edits, deletions and
// reactions need the channel and any message id the service names.
export function bindChannelMessageEvents(socket: PushSocket, pushes: ChannelPushes = channelMessaging): () => void {
  const changeOf = (p: { channelId?: unknown; messageId?: unknown }, change: MessageChange<ChannelMessage>): void => {
    const channelId = toId(p.channelId);
    const messageId = toId(p.messageId);
    if (channelId !== null && messageId !== null) pushes.applyChannelChange(channelId, messageId, change);
  };
  return bindChatPushes(socket, {
    'channel:message:received': (p) => {
      if (!isRawMessage(p.message)) return;
      const channelId = toId(p.channelId) ?? toId(p.message.channel_id);
      if (channelId !== null) pushes.receiveChannelMessage(channelId, toId(p.serverId), p.message);
    },
    'channel:message:edited': (p) =>
      changeOf(p, (m) => ({
        ...m,
        content: typeof p.content === 'string' ? p.content : m.content,
        edited_at: typeof p.edited_at === 'string' ? p.edited_at : null,
      })),
    'channel:message:deleted': (p) => changeOf(p, () => null),
    'channel:message:reaction:updated': (p) =>
      changeOf(p, (m) => ({
        ...m,
        reactions: isRecord(p.reactions) ? (p.reactions as ChannelMessage['reactions']) : null,
      })),
  });
}
