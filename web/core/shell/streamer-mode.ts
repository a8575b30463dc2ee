// Streamer mode as the root view's banner needs it. Persistence and the hiding options belong
// to the notifications area, which takes this store over.
import { readonly, writable } from 'svelte/store';

const on = writable(false);

export const streamerMode = readonly(on);

export function setStreamerMode(enabled: boolean): void {
  on.set(enabled);
}
