// How a stored picture address (avatar, banner, icon) becomes the address to load. The media
// module installs its rule (media token, chat service base URL) when it loads, and again whenever
// its token changes so that every picture re-resolves; until then an address loads as written.
import { readonly, writable } from 'svelte/store';

export type PictureResolver = (address: string) => string;

const resolver = writable<PictureResolver>((address) => address);

export const pictureSource = readonly(resolver);

// Setting the same function again still notifies: stores treat functions as always changed.
export function setPictureSource(resolve: PictureResolver): void {
  resolver.set(resolve);
}
