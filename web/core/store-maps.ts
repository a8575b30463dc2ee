// The changes every writer of the shared stores makes to lists and maps. Each builds a new value
// and gives back the very same one when nothing changes, so that a store set with it stays quiet
// (svelte counts every object it is given as a change).
import { get, type Writable } from 'svelte/store';

type KeyMap<K extends PropertyKey, V> = Readonly<Record<K, V>>;

export function setIfChanged<T>(store: Writable<T>, next: (current: T) => T): void {
  const current = get(store);
  const value = next(current);
  if (value !== current) store.set(value);
}

export function withoutKeys<K extends PropertyKey, V>(map: KeyMap<K, V>, keys: readonly K[]): KeyMap<K, V> {
  const present = keys.filter((k) => k in map);
  if (present.length === 0) return map;
  const copy = { ...map } as Record<K, V>;
  for (const k of present) delete copy[k];
  return copy;
}

export function dropKeys<K extends PropertyKey, V>(store: Writable<KeyMap<K, V>>, keys: readonly K[]): void {
  setIfChanged(store, (map) => withoutKeys(map, keys));
}

export function withoutId<T extends { id: number }>(rows: readonly T[], id: number): T[] {
  return (rows.some((row) => row.id === id) ? rows.filter((row) => row.id !== id) : rows) as T[];
}

export function appendNew<T extends { id: number }>(rows: readonly T[], row: T): T[] {
  return (rows.some((r) => r.id === row.id) ? rows : [...rows, row]) as T[];
}

export function patchById<T extends { id: number }>(rows: readonly T[], id: number, change: (row: T) => T): T[] {
  return (rows.some((row) => row.id === id) ? rows.map((row) => (row.id === id ? change(row) : row)) : rows) as T[];
}

// The change applied in every list of the map that holds the id.
export function patchEveryList<K extends PropertyKey, T extends { id: number }>(
  map: KeyMap<K, T[]>,
  id: number,
  change: (row: T) => T,
): KeyMap<K, T[]> {
  let next: Record<K, T[]> | null = null;
  for (const key of Object.keys(map) as K[]) {
    const rows = map[key];
    const patched = patchById(rows, id, change);
    if (patched === rows) continue;
    next ??= { ...map } as Record<K, T[]>;
    next[key] = patched;
  }
  return next ?? map;
}
