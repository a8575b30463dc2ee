// The page-wide state of encrypted conversations. The e2ee services write it; views read it.
import { writable, type Writable } from 'svelte/store';
import type { E2eeConversation, E2eeInvite, E2eeLocalMessage } from './e2ee-records';

export interface E2eeStores {
  conversations: Writable<E2eeConversation[]>; // newest activity first
  invites: Writable<E2eeInvite[]>; // at most one per conversation
  messages: Writable<Readonly<Record<number, E2eeLocalMessage[]>>>; // the newest 500, oldest first
  ready: Writable<boolean>;
  reset(): void;
}

export function createE2eeStores(): E2eeStores {
  const stores = {
    conversations: writable<E2eeConversation[]>([]),
    invites: writable<E2eeInvite[]>([]),
    messages: writable<Readonly<Record<number, E2eeLocalMessage[]>>>({}),
    ready: writable(false),
  };
  return {
    ...stores,
    reset() {
      stores.conversations.set([]);
      stores.invites.set([]);
      stores.messages.set({});
      stores.ready.set(false);
    },
  };
}
