// The page-wide state of encrypted conversations. The e2ee services write it; views read it.
import { writable, type Writable } from 'svelte/store';
import type { E2eeConversation, E2eeInvite, E2eeLocalMessage, E2eePendingMessage } from './e2ee-records';

export interface E2eeStores {
  conversations: Writable<E2eeConversation[]>; // newest activity first
  invites: Writable<E2eeInvite[]>; // at most one per conversation
  // The loaded pages of each conversation, in the service's order (its timeline's list).
  messages: Writable<Readonly<Record<number, E2eeLocalMessage[]>>>;
  // Own messages the service has not confirmed, oldest first; they follow the list.
  pending: Writable<Readonly<Record<number, E2eePendingMessage[]>>>;
  ready: Writable<boolean>;
  reset(): void;
}

export function createE2eeStores(): E2eeStores {
  const stores = {
    conversations: writable<E2eeConversation[]>([]),
    invites: writable<E2eeInvite[]>([]),
    messages: writable<Readonly<Record<number, E2eeLocalMessage[]>>>({}),
    pending: writable<Readonly<Record<number, E2eePendingMessage[]>>>({}),
    ready: writable(false),
  };
  return {
    ...stores,
    reset() {
      stores.conversations.set([]);
      stores.invites.set([]);
      stores.messages.set({});
      stores.pending.set({});
      stores.ready.set(false);
    },
  };
}
