// Pure operations on message lists and on maps of them. They never change their inputs, and
// give back the very same map when nothing changed, so a store set with it stays quiet.
import type { Message } from '$core/records';

export type MessageMap<T extends Message = Message> = Readonly<Record<string, T[]>>;

// A change to one message; null removes it.
export type MessageChange<T extends Message = Message> = (message: T) => T | null;

export function appendUnique<T extends Message>(list: readonly T[] | undefined, message: T): T[] {
  if (!list) return [message];
  if (list.some((m) => m.id === message.id)) return list as T[];
  return [...list, message];
}

// A history page merged into a list that pushes may have grown meanwhile: the union by id, the
// page's copy wins (it is the newer snapshot), in id order (ids rise with time).
export function mergePage<T extends Message>(list: readonly T[] | undefined, page: readonly T[]): T[] {
  if (!list || list.length === 0) return [...page];
  const byId = new Map<number, T>();
  for (const m of list) byId.set(m.id, m);
  for (const m of page) byId.set(m.id, m);
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

export function applyChanges<T extends Message>(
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

// Applies the change to the message with that id wherever it is; lists without it stay as they are.
export function changeEverywhere<T extends Message>(
  map: MessageMap<T>,
  id: number,
  change: MessageChange<T>,
): MessageMap<T> {
  let changed: Record<string, T[]> | null = null;
  for (const [key, list] of Object.entries(map)) {
    const index = list.findIndex((m) => m.id === id);
    if (index < 0) continue;
    const next = change(list[index]);
    const copy = next === null ? list.filter((_, i) => i !== index) : list.map((m, i) => (i === index ? next : m));
    changed ??= { ...map };
    changed[key] = copy;
  }
  return changed ?? map;
}
