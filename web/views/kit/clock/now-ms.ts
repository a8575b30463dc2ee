// A clock for elapsed-time labels. It ticks once a second, and only while something watches it.
import { readable, type Readable } from 'svelte/store';

export const NOW_TICK_MS = 1_000;

export function createClock(now: () => number = Date.now, tickMs = NOW_TICK_MS): Readable<number> {
  return readable(now(), (set) => {
    // A first subscriber after a quiet spell must not see the time it last stopped at.
    set(now());
    const timer = setInterval(() => set(now()), tickMs);
    return () => clearInterval(timer);
  });
}

export const nowMs = createClock();
