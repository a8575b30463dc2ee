// The live events of direct and group chats: each push is checked and handed to the service.
import type { Socket } from 'socket.io-client';
import type { Message } from '$core/records';
import { isRawMessage } from './message-normalise';
import { messaging, type Messaging } from './messages.service';

export type MessagingPushes = Pick<
  Messaging,
  | 'receiveDirectMessage'
  | 'receiveGroupMessage'
  | 'applyMessageEdited'
  | 'applyMessageDeleted'
  | 'applyReactionsUpdated'
>;

type PushSocket = Pick<Socket, 'on' | 'off'>;
type Payload = Record<string, unknown> | null | undefined;

// Sender, recipient and group ids as the service sends them; null when not a positive id.
function idOf(value: unknown): number | null {
  const id = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof id === 'number' && Number.isFinite(id) && id > 0 ? id : null;
}

// Message ids of edit, delete and reaction pushes must be numbers; a text is ignored.
function messageIdOf(payload: Payload): number | null {
  const id = payload?.messageId;
  return typeof id === 'number' && Number.isFinite(id) ? id : null;
}

function reactionsOf(value: unknown): Message['reactions'] {
  return typeof value === 'object' && value !== null ? (value as Message['reactions']) : null;
}

export function bindMessagingEvents(socket: PushSocket, pushes: MessagingPushes = messaging): () => void {
  const handlers: Record<string, (payload: Payload) => void> = {
    'message:received': (p) => {
      const senderId = idOf(p?.senderId);
      if (senderId === null || !isRawMessage(p?.message)) return;
      pushes.receiveDirectMessage(senderId, idOf(p?.recipientId), p.message);
    },
    'group:message:received': (p) => {
      const groupId = idOf(p?.groupId);
      if (groupId === null || !isRawMessage(p?.message)) return;
      pushes.receiveGroupMessage(groupId, idOf(p?.senderId) ?? 0, p.message);
    },
    'message:edited': (p) => {
      const id = messageIdOf(p);
      if (id === null || typeof p?.content !== 'string') return;
      pushes.applyMessageEdited(id, p.content, typeof p.edited_at === 'string' ? p.edited_at : null);
    },
    'message:deleted': (p) => {
      const id = messageIdOf(p);
      if (id !== null) pushes.applyMessageDeleted(id);
    },
    'message:reaction:updated': (p) => {
      const id = messageIdOf(p);
      if (id !== null) pushes.applyReactionsUpdated(id, reactionsOf(p?.reactions));
    },
  };
  for (const [event, handler] of Object.entries(handlers)) socket.on(event, handler);
  return () => {
    for (const [event, handler] of Object.entries(handlers)) socket.off(event, handler);
  };
}
