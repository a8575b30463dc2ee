import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { GifItem } from './gif-normalise';
import { createGifService, isGifFavorite } from './gifs.service';

const gif = (id: string, title = ''): GifItem => ({ id, title, url: `https://g/${id}`, preview: 'p', pageUrl: 'pg' });

function service(answers: Record<string, unknown> = {}, token: string | null = 'tok') {
  const emitAck = vi.fn(async (event: string) => {
    const answer = answers[event];
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const fetch = vi.fn(
    async (_url: string, _init?: RequestInit) => new Response(JSON.stringify({ data: [] }), { status: 200 }),
  );
  const gifs = createGifService({
    link: { emitAck } as never,
    fetch: fetch as unknown as typeof globalThis.fetch,
    baseUrl: 'http://chat',
    token: () => token,
  });
  return { gifs, emitAck, fetch };
}

describe('GIF fetches', () => {
  it('sends the bearer token alone, the query trimmed and encoded, and trending for a blank one', async () => {
    const { gifs, fetch } = service();
    await gifs.searchGifs('  cats & dogs ');
    await gifs.searchGifs('   ');
    expect(fetch.mock.calls).toEqual([
      ['http://chat/api/gifs/search?q=cats%20%26%20dogs&limit=30', { headers: { Authorization: 'Bearer tok' } }],
      ['http://chat/api/gifs/trending?limit=30', { headers: { Authorization: 'Bearer tok' } }],
    ]);
  });

  it.each([
    [503, 'GIF provider not configured'],
    [500, 'GIF request failed (500)'],
    [401, 'GIF request failed (401)'],
  ])('fails a %d with its text', async (status, text) => {
    const { gifs, fetch } = service();
    fetch.mockResolvedValueOnce(new Response('{}', { status }));
    await expect(gifs.fetchTrendingGifs()).rejects.toThrow(text);
  });

  it('sends nothing without a session', async () => {
    const { gifs, fetch } = service({}, null);
    await expect(gifs.searchGifs('cat')).rejects.toThrow('Not authenticated');
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('GIF favourites', () => {
  it('lists what the service keeps and keeps the old list when a refresh fails', async () => {
    const { gifs, emitAck } = service({ 'gif:favorites:list': { favorites: [gif('a'), { id: 3 }, gif('b')] } });
    await gifs.refreshGifFavorites();
    expect(emitAck).toHaveBeenCalledWith('gif:favorites:list', {});
    expect(get(gifs.gifFavorites)).toEqual([gif('a'), gif('b')]);
    emitAck.mockRejectedValueOnce(new Error('down'));
    await gifs.refreshGifFavorites();
    emitAck.mockResolvedValueOnce({ favorites: 'nope' });
    await gifs.refreshGifFavorites();
    expect(get(gifs.gifFavorites)).toEqual([gif('a'), gif('b')]);
  });

  it('adds first only on success and never twice by id; removes by id only on success', async () => {
    const { gifs, emitAck } = service({
      'gif:favorite:add': { success: true },
      'gif:favorite:remove': { success: true },
    });
    expect(await gifs.addGifFavorite(gif('a'))).toBe(true);
    expect(await gifs.addGifFavorite(gif('b'))).toBe(true);
    expect(await gifs.addGifFavorite(gif('a', 'again'))).toBe(true);
    expect(get(gifs.gifFavorites)).toEqual([gif('b'), gif('a')]);

    emitAck.mockResolvedValueOnce({});
    expect(await gifs.addGifFavorite(gif('c'))).toBe(false);
    emitAck.mockRejectedValueOnce(new Error('down'));
    expect(await gifs.addGifFavorite(gif('c'))).toBe(false);
    emitAck.mockResolvedValueOnce({ success: false });
    expect(await gifs.removeGifFavorite('a')).toBe(false);
    expect(get(gifs.gifFavorites)).toEqual([gif('b'), gif('a')]);

    expect(await gifs.removeGifFavorite('a')).toBe(true);
    expect(emitAck).toHaveBeenLastCalledWith('gif:favorite:remove', 'a');
    expect(get(gifs.gifFavorites)).toEqual([gif('b')]);
    expect(isGifFavorite(get(gifs.gifFavorites), 'https://g/b')).toBe(true);
    expect(isGifFavorite(get(gifs.gifFavorites), 'https://g/a')).toBe(false);
  });
});
