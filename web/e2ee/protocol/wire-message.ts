// An encrypted message as the service pushes or lists it, checked before it may touch any state:
// a counter that is a safe integer of at least 1, a 24-byte nonce and a ciphertext that at least
// holds its tag. Anything else is no message.
import { toBytes, type Bytes } from './bytes';
import { NONCE_BYTES, TAG_BYTES } from './labels';
import { isCounter } from './ratchet';

export interface WireMessage {
  conversation_id: number;
  message_id: number;
  sender_device_id: string;
  recipient_device_id: string | null;
  counter: number;
  ciphertext: Bytes;
  nonce: Bytes;
  sent_at: number; // seconds
}

const isId = (value: unknown): value is number => isCounter(value);

// `idField` is "message_id" in pushes and "id" in history rows; `nowSeconds` stands in for a
// missing `sent_at`.
export function readWireMessage(raw: unknown, idField: 'message_id' | 'id', nowSeconds: number): WireMessage | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const fields = raw as Record<string, unknown>;
  const conversationId = fields.conversation_id;
  const messageId = fields[idField];
  const counter = fields.counter;
  const sender = fields.sender_device_id;
  if (!isId(messageId) || !isCounter(counter) || typeof sender !== 'string' || !sender) return null;
  if (idField === 'message_id' && !isId(conversationId)) return null;
  const nonce = toBytes(fields.nonce);
  const ciphertext = toBytes(fields.ciphertext);
  if (nonce.length !== NONCE_BYTES || ciphertext.length < TAG_BYTES) return null;
  const sentAt = fields.sent_at;
  const recipient = fields.recipient_device_id;
  return {
    conversation_id: isId(conversationId) ? conversationId : 0,
    message_id: messageId,
    sender_device_id: sender,
    recipient_device_id: typeof recipient === 'string' && recipient ? recipient : null,
    counter,
    ciphertext,
    nonce,
    sent_at: typeof sentAt === 'number' && Number.isFinite(sentAt) ? sentAt : nowSeconds,
  };
}
