import type { Readable } from 'svelte/store';
import { onTestFinished } from 'vitest';

// Every value a store emits until the test ends, the current one first.
export function collect<T>(store: Readable<T>): T[] {
  const values: T[] = [];
  onTestFinished(store.subscribe((v) => values.push(v)));
  return values;
}
