// A settings text field that saves by itself: a pause in typing or leaving the field saves the
// trimmed text, and a change stored by someone else shows in the field unless the user is mid-edit.
import { get, readonly, writable, type Readable, type Writable } from 'svelte/store';

export type AutosaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export const AUTOSAVE_DELAY_MS = 700;
export const SAVED_SHOWN_MS = 1_800;

export interface TextAutosave {
  readonly field: Writable<string>;
  readonly status: Readable<AutosaveStatus>;
  // After each edit of the field.
  typed(): void;
  // The field lost the focus.
  left(): void;
  // The stored name changed (this user's save or someone else's rename).
  follow(name: string): void;
  // A pending edit is saved at once; nothing fires afterwards.
  dispose(): void;
}

export function createTextAutosave(
  initial: string,
  save: (name: string) => Promise<boolean>,
  delayMs = AUTOSAVE_DELAY_MS,
  savedShownMs = SAVED_SHOWN_MS,
): TextAutosave {
  const field = writable(initial);
  const status = writable<AutosaveStatus>('idle');
  let lastSaved = initial;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let settle: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;

  async function saveNow(): Promise<void> {
    clearTimeout(pending);
    pending = undefined;
    const name = get(field).trim();
    if (name === '' || name === lastSaved) return;
    clearTimeout(settle);
    status.set('saving');
    let ok = false;
    try {
      ok = await save(name);
    } catch {
      ok = false;
    }
    if (disposed) return;
    if (!ok) {
      status.set('error');
      return;
    }
    lastSaved = name;
    status.set('saved');
    settle = setTimeout(() => {
      if (get(status) === 'saved') status.set('idle');
    }, savedShownMs);
  }

  return {
    field,
    status: readonly(status),
    typed() {
      clearTimeout(pending);
      pending = setTimeout(() => void saveNow(), delayMs);
    },
    left() {
      if (pending !== undefined) void saveNow();
    },
    follow(name) {
      if (get(status) === 'saving' || name === lastSaved) return;
      const text = get(field);
      if (text === '' || text === lastSaved) field.set(name);
      lastSaved = name;
    },
    dispose() {
      if (pending !== undefined) void saveNow();
      disposed = true;
      clearTimeout(settle);
    },
  };
}
