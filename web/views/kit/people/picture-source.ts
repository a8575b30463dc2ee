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

const STORED_MEDIA = '/api/media/';

// An icon or banner address as the service stores it: a stored file is named by the id after its
// last "/", and an id that is no id shows no picture; any other address resolves as it is.
export function iconAddress(iconUrl: string | null | undefined, resolve: PictureResolver): string {
  if (!iconUrl) return '';
  if (!iconUrl.startsWith(STORED_MEDIA)) return resolve(iconUrl);
  const id = Number(iconUrl.slice(iconUrl.lastIndexOf('/') + 1));
  return Number.isInteger(id) && id > 0 ? resolve(`${STORED_MEDIA}${id}`) : '';
}
