// Settings text fields that save by themselves, together: a pause in typing or leaving a field
// saves the trimmed texts of all of them, and a change stored by someone else shows in a field
// unless the user is mid-edit there.
import { get, readonly, writable, type Readable, type Writable } from 'svelte/store';

export type AutosaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export const AUTOSAVE_DELAY_MS = 700;
export const SAVED_SHOWN_MS = 1_800;

export type FormValues<K extends string> = { readonly [F in K]: string };

export interface FormAutosave<K extends string> {
  readonly fields: { readonly [F in K]: Writable<string> };
  readonly status: Readable<AutosaveStatus>;
  // After each edit of a field.
  typed(): void;
  // A field lost the focus.
  left(): void;
  // The stored values changed (this user's save or a change from elsewhere).
  follow(stored: FormValues<K>): void;
  // A pending edit is saved at once; nothing fires afterwards.
  dispose(): void;
}

export interface FormAutosaveOptions<K extends string> {
  // Trimmed values that may not be sent at all (an empty name, say).
  accept?: (values: FormValues<K>) => boolean;
  delayMs?: number;
  savedShownMs?: number;
}

export function createFormAutosave<K extends string>(
  initial: FormValues<K>,
  save: (values: FormValues<K>) => Promise<boolean>,
  { accept = () => true, delayMs = AUTOSAVE_DELAY_MS, savedShownMs = SAVED_SHOWN_MS }: FormAutosaveOptions<K> = {},
): FormAutosave<K> {
  const keys = Object.keys(initial) as K[];
  const fields = Object.fromEntries(keys.map((k) => [k, writable(initial[k])])) as { [F in K]: Writable<string> };
  const status = writable<AutosaveStatus>('idle');
  const lastSaved = { ...initial } as { [F in K]: string };
  let pending: ReturnType<typeof setTimeout> | undefined;
  let settle: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  async function saveNow(): Promise<void> {
    clearTimeout(pending);
    pending = undefined;
    const values = Object.fromEntries(keys.map((k) => [k, get(fields[k]).trim()])) as FormValues<K>;
    if (keys.every((k) => values[k] === lastSaved[k]) || !accept(values)) return;
    clearTimeout(settle);
    status.set('saving');
    let ok = false;
    try {
      ok = await save(values);
    } catch {
      ok = false;
    }
    if (disposed) return;
    if (!ok) {
      status.set('error');
      return;
    }
    Object.assign(lastSaved, values);
    status.set('saved');
    settle = setTimeout(() => {
      if (get(status) === 'saved') status.set('idle');
    }, savedShownMs);
  }

  return {
    fields,
    status: readonly(status),
    typed() {
      clearTimeout(pending);
      pending = setTimeout(() => void saveNow(), delayMs);
    },
    left() {
      if (pending !== undefined) void saveNow();
    },
    follow(stored) {
      if (get(status) === 'saving') return;
      for (const k of keys) {
        if (stored[k] === lastSaved[k]) continue;
        const text = get(fields[k]);
        if (text === '' || text === lastSaved[k]) fields[k].set(stored[k]);
        lastSaved[k] = stored[k];
      }
    },
    dispose() {
      if (pending !== undefined) void saveNow();
      disposed = true;
      clearTimeout(settle);
    },
  };
}
