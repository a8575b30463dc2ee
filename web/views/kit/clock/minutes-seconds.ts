// Elapsed time as a call bar or a track shows it: minutes (never padded, never rolled into hours,
// unlike the call card's hours), a colon, two-digit seconds.
export function formatMinutesSeconds(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
