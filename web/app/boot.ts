import { mount } from 'svelte';
import AppRoot from './AppRoot.svelte';

// Mounts the root view into the page's #app element.
export function boot(doc: Document): ReturnType<typeof mount> {
  const target = doc.getElementById('app');
  if (!target) throw new Error('#app root not found');
  return mount(AppRoot, { target });
}
