import { afterEach, describe, expect, it } from 'vitest';
import { unmount } from 'svelte';
import { boot } from './boot';

describe('boot', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('mounts the root view into #app', () => {
    document.body.innerHTML = '<div id="app"></div>';
    const app = boot(document);
    expect(document.querySelector('#app > .kavro-root .kavro-main')).not.toBeNull();
    unmount(app);
    expect(document.querySelector('.kavro-root')).toBeNull();
  });

  it('stops with a clear error when the page has no #app element', () => {
    document.body.innerHTML = '<div id="other"></div>';
    expect(() => boot(document)).toThrow('#app root not found');
    expect(document.body.innerHTML).toBe('<div id="other"></div>');
  });
});
