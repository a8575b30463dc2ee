import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it } from 'vitest';
import StreamerModeBar from './StreamerModeBar.svelte';
import { setStreamerMode, STREAMER_MODE_KEY, streamerMode } from '$core/shell/streamer-prefs';

let view: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (view) unmount(view);
  view = null;
  setStreamerMode(false);
});

describe('the streamer-mode banner', () => {
  it('says streamer mode is on and turns it off for good', () => {
    setStreamerMode(true);
    view = mount(StreamerModeBar, { target: document.body });
    flushSync();
    expect(document.querySelector('.streamer-bar')?.textContent).toContain('Streamer Mode is Enabled');
    document.querySelector<HTMLButtonElement>('.streamer-bar button')!.click();
    expect(get(streamerMode)).toBe(false);
    expect(localStorage.getItem(STREAMER_MODE_KEY)).toBeNull();
  });
});
