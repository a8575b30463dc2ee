// Pure operations on message lists and on maps of them. They never change their inputs, and
// give back the very same list or map when nothing changed, so a store set with it stays quiet.
// Lists are oldest first, one entry per id; ids rise with time.

export interface Identified {
  id: number;
}

// A change to one message; null removes it.
export type MessageChange<T> = (message: T) => T | null;

// Pushes of one chat may arrive out of order (a bot's answer before the message it answers was
// acknowledged): a message goes in at its id's place, not always last.
export function appendUnique<T extends Identified>(list: readonly T[] | undefined, message: T): T[] {
  if (!list) return [message];
  if (list.some((m) => m.id === message.id)) return list as T[];
  const after = list.findIndex((m) => m.id > message.id);
  return after < 0 ? [...list, message] : [...list.slice(0, after), message, ...list.slice(after)];
}

// An older page merged into a list that pushes may have grown meanwhile: the union by id, the
// page's copy winning (it is the newer snapshot), in id order.
export function mergePage<T extends Identified>(list: readonly T[] | undefined, page: readonly T[]): T[] {
  if (!list || list.length === 0) return [...page];
  const byId = new Map<number, T>();
  for (const m of list) byId.set(m.id, m);
  for (const m of page) byId.set(m.id, m);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

export interface NewestMerge<T> {
  list: T[];
  // False when the page does not reach back to what the list held and older messages lie
  // between them: the list then starts at the page, and older pages fill in from there.
  joined: boolean;
}

// The newest page merged into a list: the page stands for its own span of ids, so a message the
// list holds there and the page lacks was deleted meanwhile; what the list holds before the page
// stays while the two join, and what came after the page was read (pushes) stays too.
export function mergeNewest<T extends Identified>(
  list: readonly T[] | undefined,
  page: readonly T[],
  pageHasMore: boolean,
): NewestMerge<T> {
  if (!list || list.length === 0) return { list: [...page], joined: true };
  if (page.length === 0) return { list: list as T[], joined: true };
  const low = page[0].id;
  const high = page[page.length - 1].id;
  const joined = !pageHasMore || list[list.length - 1].id >= low;
  const before = joined ? list.filter((m) => m.id < low) : [];
  const after = list.filter((m) => m.id > high);
  return { list: [...before, ...page, ...after], joined };
}

export function applyChanges<T extends Identified>(
  messages: readonly T[],
  changes: ReadonlyMap<number, MessageChange<T>[]>,
): T[] {
  if (changes.size === 0) return messages as T[];
  const out: T[] = [];
  for (const m of messages) {
    let current: T | null = m;
    for (const change of changes.get(m.id) ?? []) {
      if (current === null) break;
      current = change(current);
    }
    if (current !== null) out.push(current);
  }
  return out;
}

// The change applied to the message with that id in each list that holds it; the others stay.
export function changeInLists<K extends PropertyKey, T extends Identified>(
  map: Readonly<Record<K, T[]>>,
  keys: readonly K[],
  id: number,
  change: MessageChange<T>,
): Readonly<Record<K, T[]>> {
  let changed: Record<K, T[]> | null = null;
  for (const key of keys) {
    const list = map[key];
    const index = list?.findIndex((m) => m.id === id) ?? -1;
    if (index < 0) continue;
    const next = change(list[index]);
    const copy = next === null ? list.filter((_, i) => i !== index) : list.map((m, i) => (i === index ? next : m));
    changed ??= { ...map } as Record<K, T[]>;
    changed[key] = copy;
  }
  return changed ?? map;
}
