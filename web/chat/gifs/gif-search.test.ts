import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GifItem } from './gif-normalise';
import { createGifSearch } from './gif-search';

const gif = (id: string): GifItem => ({ id, title: id, url: `u/${id}`, preview: `p/${id}`, pageUrl: `u/${id}` });

// Loads that the test settles by hand, in any order.
function pendingLoads() {
  const calls: { query: string; resolve: (items: GifItem[]) => void; reject: (e: unknown) => void }[] = [];
  const load = (query: string) =>
    new Promise<GifItem[]>((resolve, reject) => {
      calls.push({ query, resolve, reject });
    });
  return { calls, load };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('createGifSearch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs one search 250 ms after the last key', async () => {
    const { calls, load } = pendingLoads();
    const search = createGifSearch({ load, fallbackError: () => 'unavailable' });
    search.type('c');
    await vi.advanceTimersByTimeAsync(100);
    search.type('ca');
    await vi.advanceTimersByTimeAsync(100);
    search.type('cat ');
    await vi.advanceTimersByTimeAsync(249);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => c.query)).toEqual(['cat']);
    expect(get(search.state).loading).toBe(true);
  });

  it('ignores a slow earlier answer, and a late failure, once a newer search started', async () => {
    const { calls, load } = pendingLoads();
    const search = createGifSearch({ load, fallbackError: () => 'unavailable' });
    search.load('');
    search.load('dog');
    search.load('cat');
    calls[1].reject(new Error('late'));
    await settle();
    expect(get(search.state)).toEqual({ results: [], loading: true, error: '' });
    calls[2].resolve([gif('cat')]);
    calls[0].resolve([gif('trending')]);
    await settle();
    expect(get(search.state)).toEqual({ results: [gif('cat')], loading: false, error: '' });
  });

  it('takes an earlier load of the same text as current', async () => {
    const { calls, load } = pendingLoads();
    const search = createGifSearch({ load, fallbackError: () => 'unavailable' });
    search.load('cat');
    search.load('cat');
    calls[0].resolve([gif('first')]);
    await settle();
    expect(get(search.state)).toEqual({ results: [gif('first')], loading: false, error: '' });
  });

  it("shows a current failure's text, or the fallback for one without, and empties the results", async () => {
    const { calls, load } = pendingLoads();
    const search = createGifSearch({ load, fallbackError: () => 'unavailable' });
    search.load('a');
    calls[0].resolve([gif('a')]);
    await settle();
    search.load('b');
    calls[1].reject(new Error('GIF provider not configured'));
    await settle();
    expect(get(search.state)).toEqual({ results: [], loading: false, error: 'GIF provider not configured' });
    search.load('c');
    calls[2].reject('no text');
    await settle();
    expect(get(search.state).error).toBe('unavailable');
  });

  it('after stop no timer fires and no answer lands', async () => {
    const { calls, load } = pendingLoads();
    const search = createGifSearch({ load, fallbackError: () => 'unavailable' });
    search.load('a');
    search.type('b');
    search.stop();
    calls[0].resolve([gif('a')]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(1);
    expect(get(search.state).results).toEqual([]);
  });
});
