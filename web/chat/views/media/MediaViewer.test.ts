import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { activeMedia, closeModal, openMediaViewer } from '$core/modals';
import MediaViewer from './MediaViewer.svelte';

vi.mock('$core/api/media.service', async (importOriginal) => {
  const actual = await importOriginal<typeof import('$core/api/media.service')>();
  return {
    ...actual,
    mediaUrlFresh: async (id: number) => `https://chat.test/api/media/${id}?token=t`,
    mediaUrlRenewed: async (id: number) => `https://chat.test/api/media/${id}?token=renewed`,
  };
});

let viewer: ReturnType<typeof mount> | null = null;

async function open(mimeType: string): Promise<void> {
  viewer = mount(MediaViewer, { target: document.body });
  openMediaViewer({ mediaId: 7, mimeType, name: '' });
  flushSync();
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
}

function key(name: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  window.dispatchEvent(event);
  flushSync();
  return event;
}

const level = (): string | undefined => document.querySelector('.level')?.textContent ?? undefined;

afterEach(() => {
  closeModal('media');
  flushSync();
  if (viewer) unmount(viewer);
  viewer = null;
  document.body.innerHTML = '';
  document.body.style.overflow = '';
});

describe('the media viewer', () => {
  it('zooms a picture with the keys, hides the page scroll, and Escape closes it', async () => {
    await open('image/png');
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Media viewer');
    expect(document.body.style.overflow).toBe('hidden');
    expect(document.querySelector('img')?.getAttribute('src')).toBe('https://chat.test/api/media/7?token=t');
    expect(key('+').defaultPrevented).toBe(true);
    key('=');
    expect(level()).toBe('156%');
    key('0');
    expect(level()).toBe('100%');
    expect(key('Escape').defaultPrevented).toBe(true);
    expect(get(activeMedia)).toBeNull();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.body.style.overflow).toBe('');
  });

  it('loads a picture refused with a lapsed token once more with a fresh one', async () => {
    await open('image/png');
    const img = () => document.querySelector('img')!;
    img().dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
    expect(img().getAttribute('src')).toBe('https://chat.test/api/media/7?token=renewed');
    // A second refusal is the file's own: the picture keeps its broken state.
    img().dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
    expect(img().getAttribute('src')).toBe('https://chat.test/api/media/7?token=renewed');
    expect(document.querySelector('.stage')?.textContent).not.toContain('[media failed to load]');
  });

  it('shows a video without zoom tools', async () => {
    await open('video/mp4');
    key('+');
    expect(level()).toBeUndefined();
    expect(document.querySelector('video')).not.toBeNull();
    expect(document.querySelector('.hint')?.textContent).toBe('Esc');
  });
});
