// The server modules' chat link over the chat tests' fake socket, which plays the service.
import { ackSocket, type AckSocket } from '$core/testing/ack-socket';
import type { ChatLink } from '../chat-link';

export function fakeChat(): { chat: AckSocket; link: ChatLink } {
  const chat = ackSocket();
  return { chat, link: { emitAck: chat.emitAck, emit: (event, payload) => chat.socket.emit(event, payload) } };
}

// The payloads of the plain emits (no acknowledgement) of that event.
export const plainEmits = (chat: AckSocket, event: string): unknown[] =>
  chat.socket.emitted.filter(([name]) => name === event).map(([, payload]) => payload);

// Lets answered requests run their continuations.
export const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};
