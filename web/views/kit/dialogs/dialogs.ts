// Confirm and prompt dialogs as promises. Requests wait in one queue, shown first in, first out
// by the dialog host; each resolves exactly once, when its answer takes it out of the queue.
import { get, readonly, writable } from 'svelte/store';

export type DialogKind = 'confirm' | 'prompt' | 'alert';
export type DialogVariant = 'default' | 'danger';

export interface DialogRequest {
  readonly id: number;
  readonly kind: DialogKind;
  readonly title: string;
  readonly message: string;
  readonly variant: DialogVariant;
  readonly confirmLabel?: string;
  readonly cancelLabel?: string;
  // Alert only: the text of its one button.
  readonly okLabel?: string;
  readonly placeholder?: string;
  readonly defaultValue?: string;
  // Prompt only: the most characters the answer may hold.
  readonly maxLength?: number;
  readonly resolve: (answer: unknown) => void;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  variant?: DialogVariant;
  confirmLabel?: string;
  cancelLabel?: string;
}

export interface PromptOptions {
  title: string;
  message: string;
  variant?: DialogVariant;
  confirmLabel?: string;
  cancelLabel?: string;
  placeholder?: string;
  defaultValue?: string;
  maxLength?: number;
}

const queue = writable<readonly DialogRequest[]>([]);
let nextId = 1;

export const dialogQueue = readonly(queue);

function enqueue(request: Omit<DialogRequest, 'id' | 'resolve'>, resolve: (answer: unknown) => void): void {
  queue.update((list) => [...list, { ...request, id: nextId++, resolve }]);
}

export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) =>
    enqueue(
      {
        kind: 'confirm',
        title: options.title,
        message: options.message,
        variant: options.variant ?? 'default',
        confirmLabel: options.confirmLabel,
        cancelLabel: options.cancelLabel,
      },
      (answer) => resolve(answer === true),
    ),
  );
}

// The answer is the input's text as typed: untrimmed, possibly empty; null when cancelled.
export function promptDialog(options: PromptOptions): Promise<string | null> {
  return new Promise((resolve) =>
    enqueue(
      {
        kind: 'prompt',
        title: options.title,
        message: options.message,
        variant: options.variant ?? 'default',
        confirmLabel: options.confirmLabel,
        cancelLabel: options.cancelLabel,
        placeholder: options.placeholder,
        defaultValue: options.defaultValue,
        maxLength: options.maxLength,
      },
      (answer) => resolve(typeof answer === 'string' ? answer : null),
    ),
  );
}

export function resolveDialog(id: number, answer?: unknown): void {
  const request = get(queue).find((r) => r.id === id);
  if (!request) return;
  queue.update((list) => list.filter((r) => r.id !== id));
  request.resolve(answer);
}
