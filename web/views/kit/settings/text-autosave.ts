// A settings text field that saves by itself: a pause in typing or leaving the field saves the
// trimmed text (never an empty one), and a change stored by someone else shows in the field
// unless the user is mid-edit.
import type { Readable, Writable } from 'svelte/store';
import { AUTOSAVE_DELAY_MS, SAVED_SHOWN_MS, createFormAutosave, type AutosaveStatus } from './form-autosave';

export { AUTOSAVE_DELAY_MS, SAVED_SHOWN_MS, type AutosaveStatus } from './form-autosave';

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
  const form = createFormAutosave({ text: initial }, (values) => save(values.text), {
    accept: (values) => values.text !== '',
    delayMs,
    savedShownMs,
  });
  return {
    field: form.fields.text,
    status: form.status,
    typed: form.typed,
    left: form.left,
    follow: (name) => form.follow({ text: name }),
    dispose: form.dispose,
  };
}
