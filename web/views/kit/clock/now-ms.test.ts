import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createClock } from './now-ms';

describe('nowMs clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
  });
  afterEach(() => vi.useRealTimers());

  it('ticks every second while subscribed and stops with the last subscriber', () => {
    const clock = createClock();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(5_000);

    const seen: number[] = [];
    const stopA = clock.subscribe((t) => seen.push(t));
    const stopB = clock.subscribe(() => {});
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(2_500);
    stopA();
    vi.advanceTimersByTime(1_000);
    expect(vi.getTimerCount()).toBe(1);
    stopB();
    expect(vi.getTimerCount()).toBe(0);
    expect(seen).toEqual([15_000, 16_000, 17_000]);
  });

  it('starts from the current time again after a pause', () => {
    const clock = createClock();
    clock.subscribe(() => {})();
    vi.advanceTimersByTime(60_000);
    let latest = 0;
    const stop = clock.subscribe((t) => (latest = t));
    stop();
    expect(latest).toBe(70_000);
  });
});
