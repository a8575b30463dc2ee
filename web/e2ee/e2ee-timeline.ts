// Encrypted conversations on the one timeline engine. The list is what this device decrypted, in
// the service's order and keyed by the service's message ids, as every timeline is: the newest
// page comes after catching up with the service's ciphertexts, older pages from this device's
// database. Own messages the service has not confirmed follow the list, marked pending, until
// their confirmation puts them into it.
import { derived, type Readable } from 'svelte/store';
import type { Message } from '$core/records';
import { createTimeline, type Feed } from '../chat';
import type { E2eeDeps } from './e2ee-context';
import type { E2eeMessaging } from './e2ee-messaging';
import type { E2eeLocalMessage, E2eePendingMessage } from './e2ee-records';
import type { E2eeStores } from './e2ee-stores';

// A message as the shared chat pane shows it.
export interface E2eeChatMessage extends Message {
  pending: boolean;
}

// Who wrote a conversation's messages: the signed-in user and the other side.
export interface E2eeAuthors {
  me: number;
  peer: number;
}

function chatMessage(id: number, content: string, sentAt: number, senderId: number, pending: boolean): E2eeChatMessage {
  return {
    id,
    sender_id: senderId,
    content,
    created_at: new Date(sentAt * 1000).toISOString(),
    edited_at: null,
    reply_to_id: null,
    reactions: null,
    media: [],
    has_media: false,
    pending,
  };
}

export const toChatMessage = (m: E2eeLocalMessage, authors: E2eeAuthors): E2eeChatMessage =>
  chatMessage(m.id, m.plaintext, m.sent_at, m.mine ? authors.me : authors.peer, false);

// Below every service id: pending rows are told apart by their counter.
export const pendingChatMessage = (m: E2eePendingMessage, authors: E2eeAuthors): E2eeChatMessage =>
  chatMessage(-m.counter, m.plaintext, m.sent_at, authors.me, true);

export type E2eeSendOutcome = { sent: E2eeChatMessage; error: null } | { sent: null; error: string | null };

export function createE2eeTimeline(
  messaging: Pick<E2eeMessaging, 'syncE2eeHistory' | 'loadLocalE2eeMessages' | 'sendE2eeMessage'>,
  stores: Pick<E2eeStores, 'messages' | 'pending'>,
  deps: Pick<E2eeDeps, 'handleRateLimitError'>,
) {
  const timeline = createTimeline<number, E2eeLocalMessage, number>({
    warnings: { newest: '[e2ee] history load failed:', older: '[e2ee] older page failed:' },
    list: stores.messages,
    key: (conversationId) => conversationId,
    async fetchPage(conversationId, before) {
      if (before === undefined) await messaging.syncE2eeHistory(conversationId);
      return messaging.loadLocalE2eeMessages(conversationId, before);
    },
    // The records come from this device's own database, already whole.
    normalize: (raw) => raw as unknown as E2eeLocalMessage,
  });

  return {
    ...timeline,
    // The conversation as the pane shows it.
    chatFeed(conversationId: number, authors: E2eeAuthors): Feed<E2eeChatMessage> {
      const feed = timeline.feed(conversationId);
      const messages: Readable<readonly E2eeChatMessage[]> = derived(
        [feed.messages, stores.pending],
        ([list, pending]) => [
          ...list.map((m) => toChatMessage(m, authors)),
          ...(pending[conversationId] ?? []).map((m) => pendingChatMessage(m, authors)),
        ],
      );
      return { ...feed, messages };
    },
    // Sends the text as typed. A failure is the error's text for the line above the composer,
    // or none when the send rate handled it.
    async sendText(conversationId: number, text: string, authors: E2eeAuthors): Promise<E2eeSendOutcome> {
      try {
        const sent = await messaging.sendE2eeMessage(conversationId, text);
        if (!sent) return { sent: null, error: null };
        const message = sent.shown ? toChatMessage(sent.shown, authors) : pendingChatMessage(sent.pending, authors);
        return { sent: message, error: null };
      } catch (error) {
        if (deps.handleRateLimitError(error)) return { sent: null, error: null };
        return { sent: null, error: error instanceof Error ? error.message : String(error) };
      }
    },
  };
}

export type E2eeTimeline = ReturnType<typeof createE2eeTimeline>;
