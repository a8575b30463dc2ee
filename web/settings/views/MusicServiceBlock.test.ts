import { flushSync, mount, tick, unmount } from 'svelte';
import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toasts } from '$core/stores';

const music = vi.hoisted(() => ({
  connected: null as unknown as import('svelte/store').Writable<boolean>,
  available: null as unknown as import('svelte/store').Writable<boolean | null>,
  connectSpotify: vi.fn<() => Promise<void>>(),
  disconnectSpotify: vi.fn<() => Promise<void>>(),
}));
vi.mock('../../users/music/spotify.service', () => ({
  get spotifyConnected() {
    return music.connected;
  },
  get spotifyAvailable() {
    return music.available;
  },
  connectSpotify: music.connectSpotify,
  disconnectSpotify: music.disconnectSpotify,
}));

const { default: MusicServiceBlock } = await import('./MusicServiceBlock.svelte');

let view: ReturnType<typeof mount> | null = null;
const button = () => document.querySelector('.music button') as HTMLButtonElement;
const shownToasts = () => get(toasts).map((toast) => [toast.kind, toast.message]);

beforeEach(() => {
  music.connected = writable(false);
  music.available = writable(true);
  music.connectSpotify.mockReset();
  music.disconnectSpotify.mockReset();
  for (const toast of get(toasts)) toasts.dismiss(toast.id);
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
});

describe('the music-service block', () => {
  it('connects through the browser, then offers to disconnect once the service says so', async () => {
    music.connectSpotify.mockResolvedValue();
    view = mount(MusicServiceBlock, { target: document.body });
    flushSync();
    expect(button().textContent?.trim()).toBe('Connect Spotify');
    button().click();
    await tick();
    await tick();
    expect(music.connectSpotify).toHaveBeenCalledTimes(1);
    expect(shownToasts()).toEqual([['info', 'Browser opened — finish authorization in Spotify.']]);

    music.connected.set(true);
    flushSync();
    expect(document.querySelector('.state')?.textContent).toBe('Spotify is connected.');
    expect(button().textContent?.trim()).toBe('Disconnect Spotify');
  });

  it('says that the service has no music service instead of offering to connect, and offers it once it has', () => {
    music.available.set(false);
    view = mount(MusicServiceBlock, { target: document.body });
    flushSync();
    expect(document.querySelector('.state')?.textContent).toBe("Spotify isn't set up on this service.");
    expect(document.querySelectorAll('.music button')).toHaveLength(0);
    // Not known yet (the status could not be read): the link is offered.
    music.available.set(null);
    flushSync();
    expect(button().textContent?.trim()).toBe('Connect Spotify');
  });

  it("shows a failure's own text, or the general one, and lets the user try again", async () => {
    music.connected.set(true);
    music.disconnectSpotify.mockRejectedValueOnce(new Error('The music service is not configured.'));
    music.disconnectSpotify.mockRejectedValueOnce({});
    view = mount(MusicServiceBlock, { target: document.body });
    flushSync();
    for (let i = 0; i < 2; i++) {
      button().click();
      await tick();
      await tick();
    }
    expect(shownToasts()).toEqual([
      ['danger', 'The music service is not configured.'],
      ['danger', 'Something went wrong.'],
    ]);
    expect(button().disabled).toBe(false);
  });
});
