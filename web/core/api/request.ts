// The one request helper of the areas: an acknowledged request whose failure takes the one error
// path, on top of what the chat socket offers.
import { reportError } from '../report-error';
import type { ChatAck, ChatEmit, ChatEmitAck, ChatRequests, RequestArgs } from './protocol';

export type Answer<E extends keyof ChatRequests> = { ok: true; ack: ChatAck<E> } | { ok: false };

// What every area service is given of the chat socket.
export interface ChatLink {
  emitAck: ChatEmitAck;
  // A failure to emit is the caller's to ignore.
  emit: ChatEmit;
  // The service's answer, or `ok: false` once the failure has been shown: the service's text,
  // else the fallback text.
  request<E extends keyof ChatRequests & string>(
    event: E,
    payload: RequestArgs<ChatRequests, E>[0],
    fallbackKey: string,
  ): Promise<Answer<E>>;
}

export function createChatLink(socket: Pick<ChatLink, 'emitAck' | 'emit'>): ChatLink {
  return {
    ...socket,
    async request(event, payload, fallbackKey) {
      try {
        const ack = await (socket.emitAck as (event: string, payload: unknown) => Promise<unknown>)(event, payload);
        return { ok: true, ack: ack as ChatAck<typeof event> };
      } catch (error) {
        reportError(error, fallbackKey);
        return { ok: false };
      }
    },
  };
}
