// The guards that read what the service sends, the client's counterpart of the service's payload
// reader: every acknowledgement field and every push field passes one of these before it is used.

export type Payload = Record<string, unknown>;

export const isRecord = (value: unknown): value is Payload => typeof value === 'object' && value !== null;

// A finite number, or null.
export function numberOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// An id as the service sends it: a finite number or its decimal integer text; anything else is
// no id.
export function toId(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && /^-?\d+$/.test(value.trim())) return Number(value);
  return null;
}

export const isPositiveId = (id: number): boolean => Number.isFinite(id) && id > 0;

// The id of a user, group or conversation: a `toId` above 0.
export function idOf(value: unknown): number | null {
  const id = toId(value);
  return id !== null && id > 0 ? id : null;
}

export const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export const textsIn = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];

// The records of a list that carry an id; anything else in it is dropped.
export function recordsWithId<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((row) => isRecord(row) && toId(row.id) !== null) as T[]) : [];
}
