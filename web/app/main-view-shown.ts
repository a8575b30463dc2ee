import { flushSync } from 'svelte';

// For tests of the root view, which shows the main view once the main view's chunk has loaded.
// Compiling that chunk, every area of the client, takes many seconds under test and more on a
// busy machine: a test file loads it before its tests, at its top, where no test's time-out runs:
//   await mainViewLoaded();
export async function mainViewLoaded(): Promise<void> {
  await import('./MainLayout.svelte');
}

// With the chunk loaded, the root view takes it within a few turns of the event loop.
const SHOWN_WITHIN_MS = 5_000;

export async function mainViewShown(doc: Document = document): Promise<void> {
  const deadline = Date.now() + SHOWN_WITHIN_MS;
  while (!doc.querySelector('.kavro-main .layout') && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    flushSync();
  }
  if (!doc.querySelector('.kavro-main .layout')) {
    throw new Error('the main view did not show: does the test file load it first (mainViewLoaded)?');
  }
}
