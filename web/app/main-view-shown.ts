import { flushSync } from 'svelte';

// For tests of the root view: the main view loads its chunk before it shows, so a test waits for
// it after switching to it. Gives up after ten seconds (the first load of every area takes a while under test).
export async function mainViewShown(doc: Document = document): Promise<void> {
  for (let turn = 0; turn < 1000 && !doc.querySelector('.kavro-main .layout'); turn++) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    flushSync();
  }
  if (!doc.querySelector('.kavro-main .layout')) throw new Error('the main view did not show');
}
