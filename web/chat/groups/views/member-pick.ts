// Picking friends for a group: the search rule and the toggle with its optional cap.

interface Pickable {
  id: number;
  username: string;
  display_name: string | null;
}

export function searchPeople<T extends Pickable>(rows: readonly T[], query: string): readonly T[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return rows;
  return rows.filter(
    (r) => (r.display_name ?? '').toLowerCase().includes(needle) || r.username.toLowerCase().includes(needle),
  );
}

// Refused when it would add one beyond the cap; taking one away is always allowed.
export function togglePick(
  chosen: readonly number[],
  id: number,
  cap = Infinity,
): { chosen: readonly number[]; refused: boolean } {
  if (chosen.includes(id)) return { chosen: chosen.filter((c) => c !== id), refused: false };
  if (chosen.length >= cap) return { chosen, refused: true };
  return { chosen: [...chosen, id], refused: false };
}
