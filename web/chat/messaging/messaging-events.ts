// The live events of direct and group chats: each push is checked and handed to the service.
import { idOf, isRecord, numberOf } from '$core/api/payload';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import type { Message } from '$core/records';
import { isRawMessage } from '../timeline/message-normalise';
import { messaging, type Messaging } from './messages.service';

export type MessagingPushes = Pick<
  Messaging,
  | 'receiveDirectMessage'
  | 'receiveGroupMessage'
  | 'applyMessageEdited'
  | 'applyMessageDeleted'
  | 'applyReactionsUpdated'
>;

const reactionsOf = (value: unknown): Message['reactions'] =>
  isRecord(value) ? (value as Message['reactions']) : null;

// Message ids of edit, delete and reaction pushes must be numbers; a text is ignored.
export function bindMessagingEvents(socket: PushSocket, pushes: MessagingPushes = messaging): () => void {
  return bindChatPushes(socket, {
    'message:received': (p) => {
      const senderId = idOf(p.senderId);
      if (senderId === null || !isRawMessage(p.message)) return;
      pushes.receiveDirectMessage(senderId, idOf(p.recipientId), p.message);
    },
    'group:message:received': (p) => {
      const groupId = idOf(p.groupId);
      if (groupId === null || !isRawMessage(p.message)) return;
      pushes.receiveGroupMessage(groupId, idOf(p.senderId) ?? 0, p.message);
    },
    'message:edited': (p) => {
      const id = numberOf(p.messageId);
      if (id === null || typeof p.content !== 'string') return;
      pushes.applyMessageEdited(id, p.content, typeof p.edited_at === 'string' ? p.edited_at : null);
    },
    'message:deleted': (p) => {
      const id = numberOf(p.messageId);
      if (id !== null) pushes.applyMessageDeleted(id);
    },
    'message:reaction:updated': (p) => {
      const id = numberOf(p.messageId);
      if (id !== null) pushes.applyReactionsUpdated(id, reactionsOf(p.reactions));
    },
  });
}
