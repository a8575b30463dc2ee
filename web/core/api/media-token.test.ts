import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from './rest-client';
import { collect } from '../testing/collect';
import { createMediaTokenCache, mediaTokenLifetimeMs, mediaTokenRenewMs, type MediaTokenCache } from './media-token';

describe('the media token cache', () => {
  let answers: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[];
  let cache: MediaTokenCache;
  const T0 = 1_000_000;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    answers = [];
    cache = createMediaTokenCache({
      fetchToken: () => new Promise((resolve, reject) => answers.push({ resolve, reject })),
      now: () => Date.now(),
    });
  });

  afterEach(() => vi.useRealTimers());

  it('makes one request for callers that ask at once, and shares its token', async () => {
    const states = collect(cache.mediaToken);
    const a = cache.ensureMediaToken();
    const b = cache.fetchMediaToken();
    expect(cache.currentToken()).toBeNull();
    expect(answers).toHaveLength(1);
    answers[0].resolve({ token: 'tok-1', expiresIn: 900 });
    expect(await Promise.all([a, b])).toEqual(['tok-1', 'tok-1']);
    expect(states).toEqual([
      { token: null, expiry: 0 },
      { token: 'tok-1', expiry: T0 + mediaTokenLifetimeMs },
    ]);
  });

  it('reuses the token for its lifetime, renewing it shortly before the end without a gap', async () => {
    const first = cache.ensureMediaToken();
    answers[0].resolve({ token: 'tok-1' });
    await first;

    vi.setSystemTime(T0 + mediaTokenLifetimeMs - mediaTokenRenewMs - 1);
    expect(cache.currentToken()).toBe('tok-1');
    expect(await cache.ensureMediaToken()).toBe('tok-1');
    expect(answers).toHaveLength(1);

    vi.setSystemTime(T0 + mediaTokenLifetimeMs - mediaTokenRenewMs);
    expect(cache.currentToken()).toBe('tok-1');
    expect(cache.currentToken()).toBe('tok-1');
    expect(answers).toHaveLength(2);
    answers[1].resolve({ token: 'tok-2' });
    await vi.advanceTimersByTimeAsync(0);
    expect(get(cache.mediaToken).token).toBe('tok-2');
  });

  it.each([
    ['the end the service names', { expiresAt: T0 + 300_000 }, T0 + 300_000],
    ['the fallback when it names none', {}, T0 + mediaTokenLifetimeMs],
    [
      'the fallback for an end already inside the renewal margin',
      { expiresAt: T0 + mediaTokenRenewMs },
      T0 + mediaTokenLifetimeMs,
    ],
    ['the fallback for an end hours away', { expiresAt: T0 + 36_000_000 }, T0 + mediaTokenLifetimeMs],
    ['the fallback for an end that is no number', { expiresAt: '300' }, T0 + mediaTokenLifetimeMs],
  ])('a token lives until %s', async (_name, answer, expiry) => {
    const first = cache.ensureMediaToken();
    answers[0].resolve({ token: 'tok-1', ...answer });
    await first;
    expect(get(cache.mediaToken)).toEqual({ token: 'tok-1', expiry });
  });

  it("renews before the service's end, and no longer hands out the token after it", async () => {
    const first = cache.ensureMediaToken();
    answers[0].resolve({ token: 'tok-1', expiresAt: T0 + 300_000 });
    await first;
    vi.setSystemTime(T0 + 300_000 - mediaTokenRenewMs - 1);
    expect(cache.currentToken()).toBe('tok-1');
    expect(answers).toHaveLength(1);
    vi.setSystemTime(T0 + 300_000 - mediaTokenRenewMs);
    expect(cache.currentToken()).toBe('tok-1');
    expect(answers).toHaveLength(2);
    vi.setSystemTime(T0 + 300_000);
    expect(cache.currentToken()).toBeNull();
  });

  it('after a refusal renews once for every element refused with that token', async () => {
    const first = cache.ensureMediaToken();
    answers[0].resolve({ token: 'tok-1' });
    await first;
    const a = cache.renewMediaToken('tok-1');
    const b = cache.renewMediaToken('tok-1');
    expect(answers).toHaveLength(2);
    answers[1].resolve({ token: 'tok-2' });
    expect(await Promise.all([a, b])).toEqual(['tok-2', 'tok-2']);
    expect(await cache.renewMediaToken('tok-1')).toBe('tok-2');
    expect(answers).toHaveLength(2);
  });

  it('an expired token is not used: the view gets nothing until the new one arrives', async () => {
    const first = cache.ensureMediaToken();
    answers[0].resolve({ token: 'tok-1' });
    await first;
    vi.setSystemTime(T0 + mediaTokenLifetimeMs);
    expect(cache.currentToken()).toBeNull();
    const fresh = cache.ensureMediaToken();
    expect(answers).toHaveLength(2);
    answers[1].resolve({ token: 'tok-2' });
    expect(await fresh).toBe('tok-2');
  });

  it('a failure rejects every waiter, leaves the cache as it was, and the next call asks again', async () => {
    const a = cache.ensureMediaToken();
    const b = cache.ensureMediaToken();
    const failure = new ApiError('Unauthorized', 401);
    answers[0].reject(failure);
    await expect(a).rejects.toBe(failure);
    await expect(b).rejects.toBe(failure);
    expect(get(cache.mediaToken)).toEqual({ token: null, expiry: 0 });

    const c = cache.ensureMediaToken();
    answers[1].resolve({});
    await expect(c).rejects.toThrow('The service sent no media token.');
    expect(answers).toHaveLength(2);
  });

  it('forgets the token on reset and never stores one fetched before it', async () => {
    const first = cache.ensureMediaToken();
    answers[0].resolve({ token: 'tok-1' });
    await first;
    const late = cache.fetchMediaToken();
    cache.reset();
    expect(get(cache.mediaToken)).toEqual({ token: null, expiry: 0 });
    answers[1].resolve({ token: 'old-account' });
    await late;
    expect(get(cache.mediaToken).token).toBeNull();
  });
});
