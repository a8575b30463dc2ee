// What the GIF picker shows of its searches. Typing restarts a short timer and the search runs
// when it fires; only a load whose text is still the latest asked for may change the results,
// the error or the loading mark, so a slow earlier answer never replaces a newer one.
import { readonly, writable, type Readable } from 'svelte/store';
import type { GifItem } from './gif-normalise';

export interface GifSearchState {
  results: readonly GifItem[];
  loading: boolean;
  error: string;
}

export interface GifSearchDeps {
  load: (query: string) => Promise<GifItem[]>;
  // The text shown for a failure that has none.
  fallbackError: () => string;
  delayMs?: number;
}

export interface GifSearch {
  state: Readable<GifSearchState>;
  // Loads at once.
  load(query: string): void;
  // Loads once the typing has paused.
  type(query: string): void;
  // No timer fires and no answer lands any more.
  stop(): void;
}

export const gifSearchDelayMs = 250;

export function createGifSearch({ load, fallbackError, delayMs = gifSearchDelayMs }: GifSearchDeps): GifSearch {
  const state = writable<GifSearchState>({ results: [], loading: false, error: '' });
  let latest: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;

  const clearTimer = (): void => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  function run(query: string): void {
    const text = query.trim();
    latest = text;
    state.update((s) => ({ ...s, loading: true, error: '' }));
    load(text).then(
      (results) => {
        if (!stopped && latest === text) state.set({ results, loading: false, error: '' });
      },
      (error: unknown) => {
        const message = error instanceof Error && error.message ? error.message : fallbackError();
        if (!stopped && latest === text) state.set({ results: [], loading: false, error: message });
      },
    );
  }

  return {
    state: readonly(state),
    load: (query) => {
      clearTimer();
      run(query);
    },
    type: (query) => {
      clearTimer();
      timer = setTimeout(() => {
        timer = null;
        run(query);
      }, delayMs);
    },
    stop: () => {
      stopped = true;
      clearTimer();
    },
  };
}
