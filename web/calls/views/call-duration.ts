// A call's elapsed time as the call bar shows it: minutes (never padded, never rolled into hours,
// unlike the call card's hours), a colon, two-digit seconds.
export function formatCallDuration(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The whole seconds from `startedAt` to `now` (ms since the epoch).
export const elapsedSeconds = (startedAt: number, now: number): number => Math.max(0, Math.floor((now - startedAt) / 1000));
