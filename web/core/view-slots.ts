// Views of one area that another area's views show inside them, deep in their tree: the invite
// card in a message row, the profile panel beside a direct chat. app knows both areas and hands
// them down as snippets, the way modals.ts opens windows by data; the area that shows one asks
// for it here and shows nothing where none was handed down.
import { getContext, setContext, type Snippet } from 'svelte';

export interface ViewSlots {
  // The card of a server invite, by its code.
  inviteCard?: Snippet<[code: string]>;
  // The profile panel beside a direct chat, for the partner's id.
  profileRail?: Snippet<[userId: number]>;
}

const key = Symbol('view-slots');

// In a component's set-up, for everything it shows below it.
export function setViewSlots(slots: ViewSlots): void {
  setContext(key, slots);
}

export function viewSlots(): ViewSlots {
  return getContext<ViewSlots | undefined>(key) ?? {};
}

// The same from outside a component: mount(View, { target, context: viewSlotsContext(slots) }).
export function viewSlotsContext(slots: ViewSlots): Map<symbol, ViewSlots> {
  return new Map([[key, slots]]);
}
