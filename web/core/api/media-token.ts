// The media access token that image and video elements put in their address, since they cannot
// send the session's bearer header. One token at a time, one request in flight at a time.
import { get, readonly, writable, type Readable } from 'svelte/store';

// A token lives until the service's `expiresAt`; one whose answer names no believable end (a
// clock far off, an older service) is used this long.
export const mediaTokenLifetimeMs = 240_000;
// Renewal starts this long before the end, so a view asking then still gets an address and
// re-renders with the fresh token when it arrives; none is used after the service's end.
export const mediaTokenRenewMs = 30_000;
// An `expiresAt` further off than this is not believed.
const longestBelievedMs = 3_600_000;

export interface MediaTokenState {
  token: string | null;
  // Epoch milliseconds.
  expiry: number;
}

export interface MediaTokenDeps {
  fetchToken: () => Promise<unknown>;
  now: () => number;
}

export interface MediaTokenCache {
  mediaToken: Readable<MediaTokenState>;
  fetchMediaToken(): Promise<string>;
  ensureMediaToken(): Promise<string>;
  // After the service refused `refused`: a newer token the cache already holds, else a new one.
  renewMediaToken(refused: string): Promise<string>;
  // The valid token at once, or null; starts a renewal when none is valid or it is about to lapse.
  currentToken(): string | null;
  reset(): void;
}

const EMPTY: MediaTokenState = { token: null, expiry: 0 };

// The end of a token fetched at `now`: the service's, when it lies after the renewal margin and
// within the hour, else the fallback lifetime.
function expiryOf(expiresAt: unknown, now: number): number {
  const left = typeof expiresAt === 'number' && Number.isFinite(expiresAt) ? expiresAt - now : NaN;
  return left > mediaTokenRenewMs && left <= longestBelievedMs ? now + left : now + mediaTokenLifetimeMs;
}

export function createMediaTokenCache(deps: MediaTokenDeps): MediaTokenCache {
  const state = writable<MediaTokenState>(EMPTY);
  let inFlight: Promise<string> | null = null;
  // Bumped by `reset`: a token fetched for the previous account is never stored.
  let generation = 0;

  const validToken = (): string | null => {
    const { token, expiry } = get(state);
    return token !== null && deps.now() < expiry ? token : null;
  };

  function fetchMediaToken(): Promise<string> {
    if (inFlight) return inFlight;
    const gen = generation;
    const request = (async () => {
      const answer = (await deps.fetchToken()) as { token?: unknown; expiresAt?: unknown } | null;
      const token = answer?.token;
      if (typeof token !== 'string' || token === '') throw new Error('The service sent no media token.');
      if (gen === generation) state.set({ token, expiry: expiryOf(answer?.expiresAt, deps.now()) });
      return token;
    })().finally(() => {
      if (inFlight === request) inFlight = null;
    });
    inFlight = request;
    return request;
  }

  return {
    mediaToken: readonly(state),
    fetchMediaToken,
    ensureMediaToken: async () => validToken() ?? fetchMediaToken(),
    async renewMediaToken(refused) {
      const token = validToken();
      return token !== null && token !== refused ? token : fetchMediaToken();
    },
    currentToken() {
      const token = validToken();
      if (token === null || get(state).expiry - deps.now() <= mediaTokenRenewMs) {
        // A failure leaves the cache as it was; the next call tries again.
        fetchMediaToken().catch(() => undefined);
      }
      return token;
    },
    reset() {
      generation += 1;
      inFlight = null;
      state.set(EMPTY);
    },
  };
}
