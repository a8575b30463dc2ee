import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { AckError } from '$core/api/ack-request';
import { toasts } from '$core/stores';
import { createSendRate, type SendRate } from './send-rate';

describe('the send-rate rule', () => {
  let now: number;
  let rate: SendRate;

  beforeEach(() => {
    now = 1_000_000;
    rate = createSendRate({ now: () => now });
    toasts.clear();
  });

  // A composer's attempt: refused while cooling down or over the rule, else recorded and sent.
  function attempt(): 'sent' | 'cooling' | 'exceeded' {
    if (rate.isComposerCoolingDown()) return 'cooling';
    if (rate.isSendRateExceeded()) {
      rate.startComposerCooldown();
      return 'exceeded';
    }
    rate.recordComposerSend();
    return 'sent';
  }

  it('lets seven sends through in a window; the eighth starts a 3 s cooldown and later ones are refused', () => {
    const results = [];
    for (let i = 0; i < 8; i++) {
      results.push(attempt());
      now += 100;
    }
    expect(results).toEqual(['sent', 'sent', 'sent', 'sent', 'sent', 'sent', 'sent', 'exceeded']);
    expect(get(rate.composerCooldownUntil)).toBe(1_000_700 + 3_000);
    now += 2_000;
    expect(attempt()).toBe('cooling');
  });

  it('after the cooldown it refuses again while all seven sends are younger than the window', () => {
    for (let i = 0; i < 7; i++) {
      attempt();
      now += 100;
    }
    expect(attempt()).toBe('exceeded');
    now = get(rate.composerCooldownUntil);
    expect(attempt()).toBe('exceeded');
    expect(get(rate.composerCooldownUntil)).toBe(now + 3_000);
    // By the end of the second cooldown the first send is more than a window old.
    now = get(rate.composerCooldownUntil);
    expect(attempt()).toBe('sent');
  });

  it('counts a send exactly one window old, drops it a millisecond later', () => {
    for (let i = 0; i < 7; i++) rate.recordComposerSend();
    now += 5_000;
    expect(rate.isSendRateExceeded()).toBe(true);
    now += 1;
    expect(rate.isSendRateExceeded()).toBe(false);
    expect(attempt()).toBe('sent');
  });

  it('never shortens a cooldown', () => {
    const seen: number[] = [];
    const stop = rate.composerCooldownUntil.subscribe((v) => seen.push(v));
    rate.startComposerCooldown(10_000);
    rate.startComposerCooldown(2_000);
    rate.startComposerCooldown(-5);
    now += 1_000;
    rate.startComposerCooldown(10_000);
    stop();
    expect(seen).toEqual([0, 1_010_000, 1_011_000]);
  });

  it.each([
    ['code with retryAfterMs', new AckError('Slow down', 'rate_limit', 12_000), 12_000],
    ['code with retryAfterMs 0', new AckError('Slow down', 'rate_limit', 0), 5_000],
    ['code without a wait', new AckError('Slow down', 'rate_limit'), 5_000],
    ['the words in capitals without the code', new AckError('RATE LIMIT reached'), 5_000],
  ])('a service refusal by %s starts the cooldown and warns', (_name, error, wait) => {
    expect(rate.handleRateLimitError(error)).toBe(true);
    expect(get(rate.composerCooldownUntil)).toBe(now + wait);
    expect(get(toasts).map(({ kind, message, ttlMs }) => ({ kind, message, ttlMs }))).toEqual([
      { kind: 'warning', message: "Whoa there! You're sending messages too fast.", ttlMs: 6_000 },
    ]);
  });

  it.each([
    ['another failure', new AckError('Not a member', 'forbidden', 9_000)],
    ['a time-out', new AckError("'message:send' timed out")],
    ['no error at all', null],
  ])('%s is not a rate-limit refusal', (_name, error) => {
    expect(rate.handleRateLimitError(error)).toBe(false);
    expect(get(rate.composerCooldownUntil)).toBe(0);
    expect(get(toasts)).toEqual([]);
  });
});
