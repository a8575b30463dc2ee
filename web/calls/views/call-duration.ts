// The whole seconds from `startedAt` to `now` (ms since the epoch).
export const elapsedSeconds = (startedAt: number, now: number): number =>
  Math.max(0, Math.floor((now - startedAt) / 1000));
