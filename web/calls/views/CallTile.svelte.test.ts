// A stage tile's name under streamer mode: the others' names blur, the own one never does.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setStreamerMode, setStreamerModeOption } from '$core/shell/streamer-prefs';
import CallTile from './CallTile.svelte';

let view: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (view) unmount(view);
  view = null;
  setStreamerMode(false);
  setStreamerModeOption('hideNames', true);
});

function tileName(own: boolean): HTMLElement {
  view = mount(CallTile, {
    target: document.body,
    props: {
      person: {
        id: 5,
        username: 'ana',
        display_name: 'Ana A',
        avatar_url: null,
        is_muted: false,
        is_deafened: false,
        is_server_muted: false,
      },
      own,
      variant: 'grid',
      focused: false,
      sharing: false,
      stream: null,
      speaking: false,
      muted: false,
      deafened: false,
      onToggleFocus: () => undefined,
      onCollapse: () => undefined,
    },
  });
  flushSync();
  return document.querySelector<HTMLElement>('.name-tag .name')!;
}

describe('a call tile in streamer mode', () => {
  it.each([
    ['streamer mode off', false, true, false, false],
    ['streamer mode hiding names', true, true, false, true],
    ['streamer mode hiding names, the own tile', true, true, true, false],
    ['streamer mode showing names', true, false, false, false],
  ])('%s', (_, mode, hideNames, own, blurred) => {
    setStreamerMode(mode);
    setStreamerModeOption('hideNames', hideNames);
    const name = tileName(own);
    expect(name.textContent).toBe('Ana A');
    expect(name.classList.contains('sm-redact')).toBe(blurred);
  });
});
