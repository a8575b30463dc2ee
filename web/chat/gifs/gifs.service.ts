// GIF search and trending, relayed by the chat service from its provider, and the user's
// favourite GIFs, which the chat service keeps. The two fetches bypass the REST client: they
// carry the bearer token alone and no time-out of their own.
import { get, readonly } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { chatBaseUrl } from '$core/api/service-config';
import { accountWritable, authToken } from '$core/stores';
import { gifItemsIn, normalizeGifResponse, type GifItem } from './gif-normalise';

export type { GifItem };

export const gifPageSize = 30;

export interface GifServiceDeps {
  link: Pick<ChatLink, 'emitAck'>;
  fetch: typeof fetch;
  baseUrl: string;
  token: () => string | null;
}

export function createGifService({ link, fetch, baseUrl, token }: GifServiceDeps) {
  const favorites = accountWritable<readonly GifItem[]>([]);

  async function fetchGifJson(path: string): Promise<GifItem[]> {
    const bearer = token();
    if (!bearer) throw new Error('Not authenticated');
    const response = await fetch(`${baseUrl}${path}`, { headers: { Authorization: `Bearer ${bearer}` } });
    if (response.status === 503) throw new Error('GIF provider not configured');
    if (!response.ok) throw new Error(`GIF request failed (${response.status})`);
    return normalizeGifResponse(await response.json());
  }

  const fetchTrendingGifs = (limit = gifPageSize): Promise<GifItem[]> =>
    fetchGifJson(`/api/gifs/trending?limit=${limit}`);

  function searchGifs(query: string, limit = gifPageSize): Promise<GifItem[]> {
    const q = query.trim();
    if (!q) return fetchTrendingGifs(limit);
    return fetchGifJson(`/api/gifs/search?q=${encodeURIComponent(q)}&limit=${limit}`);
  }

  async function refreshGifFavorites(): Promise<void> {
    try {
      const ack = await link.emitAck('gif:favorites:list', {});
      if (Array.isArray(ack?.favorites)) favorites.set(gifItemsIn(ack.favorites));
    } catch {
      // The list stays as it was; the next connection or opening asks again.
    }
  }

  async function addGifFavorite(gif: GifItem): Promise<boolean> {
    try {
      const ack = await link.emitAck('gif:favorite:add', gif);
      if (ack?.success !== true) return false;
      favorites.update((list) => (list.some((f) => f.id === gif.id) ? list : [gif, ...list]));
      return true;
    } catch {
      return false;
    }
  }

  async function removeGifFavorite(id: string): Promise<boolean> {
    try {
      const ack = await link.emitAck('gif:favorite:remove', id);
      if (ack?.success !== true) return false;
      favorites.update((list) => list.filter((f) => f.id !== id));
      return true;
    } catch {
      return false;
    }
  }

  return {
    gifFavorites: readonly(favorites),
    fetchTrendingGifs,
    searchGifs,
    refreshGifFavorites,
    addGifFavorite,
    removeGifFavorite,
  };
}

export const isGifFavorite = (favorites: readonly GifItem[], url: string): boolean =>
  favorites.some((f) => f.url === url);

export type GifService = ReturnType<typeof createGifService>;

export const gifs: GifService = createGifService({
  link: chatLink,
  fetch: (...args) => globalThis.fetch(...args),
  baseUrl: chatBaseUrl,
  token: () => get(authToken),
});
export const gifFavorites = gifs.gifFavorites;
