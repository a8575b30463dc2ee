import { flushSync } from 'svelte';

// For tests of the root view: the main view loads its chunk before it shows, so a test waits for
// it after switching to it. The first load of every area is slow under test (all test files start
// at once and each compiles the areas anew), so it waits up to 25 seconds, within a test's 30.
const SHOWN_WITHIN_MS = 25_000;

export async function mainViewShown(doc: Document = document): Promise<void> {
  const deadline = Date.now() + SHOWN_WITHIN_MS;
  while (!doc.querySelector('.kavro-main .layout') && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    flushSync();
  }
  if (!doc.querySelector('.kavro-main .layout')) throw new Error('the main view did not show');
}
