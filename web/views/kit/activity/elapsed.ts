// How long an activity has gone on, as its line shows it.
import { translate, type TranslateFn } from '../../../i18n';

// Views pass `$t`, so that the text follows the chosen language.
export function formatElapsed(ms: number, tr: TranslateFn = translate): string {
  const s = Math.max(0, Math.floor(Number.isFinite(ms) ? ms / 1000 : 0));
  if (s < 60) return tr('activity.elapsedSec', { n: s });
  const m = Math.floor(s / 60);
  if (m < 60) return tr('activity.elapsedMin', { n: m });
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? tr('activity.elapsedHr', { n: h }) : tr('activity.elapsedHrMin', { h, m: r });
}

// Milliseconds since `start`, or null when there is no usable start.
export function elapsedSince(start: unknown, now: number): number | null {
  if (typeof start !== 'number' || !Number.isFinite(start) || start <= 0) return null;
  return Math.max(0, now - start);
}

// "for 5 min" since the activity began, or null while its start is unknown.
export function activityElapsed(
  activity: { started_at?: unknown } | null | undefined,
  now: number,
  tr: TranslateFn = translate,
): string | null {
  const ms = elapsedSince(activity?.started_at, now);
  return ms === null ? null : formatElapsed(ms, tr);
}
