// What the server modules need of the chat socket: acknowledged requests and plain emits.
import { emitAck, getSocket } from '$core/api/sockets';
import type { EmitAck } from '../chat/messaging/messages.service';

export interface ChatLink {
  emitAck: EmitAck;
  // A plain emit without an acknowledgement; a failure to emit is the caller's to ignore.
  emit(event: string, payload: unknown): void;
}

export const chatLink: ChatLink = {
  emitAck,
  emit: (event, payload) => {
    getSocket().emit(event, payload);
  },
};
