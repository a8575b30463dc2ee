import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import ActivityLogo from './ActivityLogo.svelte';

describe('ActivityLogo', () => {
  let view: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (view) unmount(view);
    view = null;
    document.body.innerHTML = '';
  });

  it('shows the brand picture, and the kind’s icon in the brand colour without one or when it fails', () => {
    const props = $state({ name: 'Spotify', type: 'listening' as string | null });
    view = mount(ActivityLogo, { target: document.body, props });
    flushSync();
    const img = document.querySelector('img.al-logo')!;
    expect(img.getAttribute('src')).toMatch(/\/api\/activity-icons\/spotify\/1DB954$/);
    expect(img.getAttribute('loading')).toBe('lazy');
    img.dispatchEvent(new Event('error'));
    flushSync();
    expect(document.querySelector('img')).toBeNull();
    expect((document.querySelector('.al-fallback') as HTMLElement).style.color).toBe('rgb(29, 185, 84)');
    props.name = 'Figma';
    flushSync();
    expect(document.querySelector('img.al-logo')).not.toBeNull();
    props.name = 'Minecraft';
    props.type = 'playing';
    flushSync();
    expect((document.querySelector('.al-fallback') as HTMLElement).style.color).toBe('rgb(108, 195, 73)');
  });
});
