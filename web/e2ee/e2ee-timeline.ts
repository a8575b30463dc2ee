// Encrypted conversations on the one timeline engine. A conversation's page is what this device
// holds once it has caught up with the service's ciphertexts: the service keeps no readable
// history, so there are no older pages. A send is the e2ee send; its local copy, stored before
// the ciphertext goes out, is the message the list shows, marked pending until confirmed.
import { derived, type Readable } from 'svelte/store';
import type { Message } from '$core/records';
import { createTimeline, type Feed, type TimelineDeps } from '../chat/timeline/timeline';
import type { E2eeMessaging } from './e2ee-messaging';
import type { E2eeLocalMessage } from './e2ee-records';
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

export function toChatMessage(m: E2eeLocalMessage, authors: E2eeAuthors): E2eeChatMessage {
  return {
    id: m.id,
    sender_id: m.mine ? authors.me : authors.peer,
    content: m.plaintext,
    created_at: new Date(m.sent_at * 1000).toISOString(),
    edited_at: null,
    reply_to_id: null,
    reactions: null,
    media: [],
    has_media: false,
    pending: m.pending,
  };
}

export function createE2eeTimeline(
  messaging: Pick<E2eeMessaging, 'syncE2eeHistory' | 'loadLocalE2eeMessages' | 'sendE2eeMessage'>,
  stores: Pick<E2eeStores, 'messages'>,
  deps: TimelineDeps,
) {
  const timeline = createTimeline<number, E2eeLocalMessage, number>(
    {
      warnings: { newest: '[e2ee] history load failed:', older: '[e2ee] older page failed:' },
      list: stores.messages,
      key: (conversationId) => conversationId,
      async fetchPage(conversationId, before) {
        if (before !== undefined) return { messages: [], hasMore: false };
        await messaging.syncE2eeHistory(conversationId);
        return { messages: await messaging.loadLocalE2eeMessages(conversationId), hasMore: false };
      },
      async send(conversationId, body) {
        return { message: (await messaging.sendE2eeMessage(conversationId, body.content)) ?? undefined };
      },
      // The records come from this device's own database, already whole.
      normalize: (raw) => raw as unknown as E2eeLocalMessage,
    },
    deps,
  );

  return {
    ...timeline,
    // The conversation as the pane shows it.
    chatFeed(conversationId: number, authors: E2eeAuthors): Feed<E2eeChatMessage> {
      const feed = timeline.feed(conversationId);
      const messages: Readable<readonly E2eeChatMessage[]> = derived(feed.messages, (list) =>
        list.map((m) => toChatMessage(m, authors)),
      );
      return { ...feed, messages };
    },
    async sendText(conversationId: number, text: string, authors: E2eeAuthors): Promise<E2eeChatMessage | null> {
      const sent = await timeline.send(conversationId, text);
      return sent ? toChatMessage(sent, authors) : null;
    },
  };
}

export type E2eeTimeline = ReturnType<typeof createE2eeTimeline>;
