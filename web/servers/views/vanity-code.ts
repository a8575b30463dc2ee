// The custom invite code field: what the typed code is (empty, malformed, the current one, being
// checked, free, taken), checking a new one a moment after the last keystroke and keeping only
// the answer for what the field still holds.
import { readonly, writable, type Readable } from 'svelte/store';
import type { CodeCheck } from '../invite.service';

export type VanityState = 'idle' | 'invalid' | 'unchanged' | 'checking' | 'available' | 'taken';

export interface VanityField {
  value: string;
  state: VanityState;
  // The service's reason a code is taken, when it gave one.
  reason: string | null;
}

export const vanityCheckDelayMs = 350;
const CODE_FORM = /^[A-Za-z0-9]{3,20}$/;

export interface VanityCheck {
  readonly field: Readable<VanityField>;
  // The server's code changed (or the editor opened): the field shows it, at rest.
  reset(code: string | null): void;
  input(value: string, current: string | null): void;
  // After a save: the field holds the server's code now.
  saved(): void;
  dispose(): void;
}

export function createVanityCheck(
  check: (code: string) => Promise<CodeCheck>,
  delayMs = vanityCheckDelayMs,
): VanityCheck {
  const field = writable<VanityField>({ value: '', state: 'idle', reason: null });
  let current: VanityField = { value: '', state: 'idle', reason: null };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const set = (next: VanityField): void => {
    current = next;
    field.set(next);
  };
  const cancel = (): void => {
    clearTimeout(timer);
    timer = undefined;
  };

  async function ask(code: string): Promise<void> {
    const answer = await check(code);
    if (current.value.trim() !== code) return;
    set(
      answer.available
        ? { ...current, state: 'available', reason: null }
        : { ...current, state: 'taken', reason: answer.reason },
    );
  }

  return {
    field: readonly(field),
    reset(code) {
      cancel();
      set({ value: code ?? '', state: 'idle', reason: null });
    },
    input(value, code) {
      cancel();
      const trimmed = value.trim();
      let state: VanityState;
      if (trimmed === '') state = 'idle';
      else if (!CODE_FORM.test(trimmed)) state = 'invalid';
      else if (trimmed === code) state = 'unchanged';
      else state = 'checking';
      set({ value, state, reason: null });
      if (state === 'checking') timer = setTimeout(() => void ask(trimmed), delayMs);
    },
    saved() {
      set({ ...current, state: 'unchanged', reason: null });
    },
    dispose: cancel,
  };
}
