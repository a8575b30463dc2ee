// When a list of activities to share differs from the one shared last.
import type { SharedActivity } from '$core/api/protocol';

export type { SharedActivity };

export type ActivityKind = 'music' | 'game';

// A track's position only counts as a change once it drifted this far from the shared one.
export const PROGRESS_DRIFT_MS = 4_000;

export function activityKind(activity: Pick<SharedActivity, 'activity_type' | 'source'>): ActivityKind {
  return activity.source === 'spotify' || activity.activity_type === 'listening' ? 'music' : 'game';
}

const compared = ['details', 'track', 'artist', 'album', 'album_art_url', 'duration_ms'] as const;

export function activityChanged(previous: SharedActivity | null | undefined, next: SharedActivity): boolean {
  if (!previous) return true;
  if (previous.activity_type !== next.activity_type || previous.name !== next.name) return true;
  if (compared.some((key) => (previous[key] ?? null) !== (next[key] ?? null))) return true;
  const before = previous.progress_ms;
  const after = next.progress_ms;
  if ((before === undefined) !== (after === undefined)) return true;
  return before !== undefined && after !== undefined && Math.abs(after - before) >= PROGRESS_DRIFT_MS;
}

// Item by item: the same position must hold an activity of the same kind that did not change.
// (Looking items up by kind would find two music activities, a host-detected player and the
// music service's track, changed on every poll.)
export function activityListChanged(previous: readonly SharedActivity[], next: readonly SharedActivity[]): boolean {
  if (previous.length !== next.length) return true;
  return next.some(
    (activity, i) => activityKind(previous[i]) !== activityKind(activity) || activityChanged(previous[i], activity),
  );
}
