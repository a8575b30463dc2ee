import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { collect } from '$core/testing/collect';
import { memoryStorage, refusing, storageContents } from '$core/testing/memory-storage';
import { createStreamerPrefs } from './streamer-prefs';

const ALL_ON = { hideNames: true, muteSounds: true, hideNotifications: true };

describe('streamer preferences', () => {
  it.each([
    ['nothing stored', {}, false, ALL_ON],
    [
      'mode "1" and a partial object',
      { 'kavro.streamerMode': '1', 'kavro.streamerMode.settings': '{"muteSounds":false}' },
      true,
      { ...ALL_ON, muteSounds: false },
    ],
    ['mode "true" is not on', { 'kavro.streamerMode': 'true' }, false, ALL_ON],
    ['unparsable settings', { 'kavro.streamerMode.settings': '{hide' }, false, ALL_ON],
    ['settings that are not an object', { 'kavro.streamerMode.settings': '7' }, false, ALL_ON],
    [
      'a non-boolean value keeps its default',
      { 'kavro.streamerMode.settings': '{"hideNames":"no","hideNotifications":false}' },
      false,
      { ...ALL_ON, hideNotifications: false },
    ],
  ])('read %s', (_, stored, mode, settings) => {
    const storage = memoryStorage(stored);
    const prefs = createStreamerPrefs({ storage: () => storage });
    expect(get(prefs.streamerMode)).toBe(mode);
    expect(get(prefs.streamerModeSettings)).toEqual(settings);
    // The initial settings are written back whole, over whatever stood there.
    expect(JSON.parse(storage.getItem('kavro.streamerMode.settings')!)).toEqual(settings);
  });

  it('write on as "1", remove the key when off, and write every option change', () => {
    const storage = memoryStorage();
    const prefs = createStreamerPrefs({ storage: () => storage });
    prefs.setStreamerMode(true);
    prefs.setStreamerModeOption('hideNames', false);
    expect(storageContents(storage)).toEqual({
      'kavro.streamerMode': '1',
      'kavro.streamerMode.settings': JSON.stringify({ ...ALL_ON, hideNames: false }),
    });
    prefs.setStreamerMode(false);
    expect(storage.getItem('kavro.streamerMode')).toBeNull();

    const again = createStreamerPrefs({ storage: () => storage });
    expect(get(again.streamerModeSettings)).toEqual({ ...ALL_ON, hideNames: false });
  });

  it('derive each hiding value from the mode and its option', () => {
    const prefs = createStreamerPrefs({ storage: () => memoryStorage() });
    const names = collect(prefs.smHideNames);
    const sounds = collect(prefs.smMuteSounds);
    const notes = collect(prefs.smHideNotifications);
    prefs.setStreamerModeOption('muteSounds', false);
    prefs.setStreamerMode(true);
    prefs.setStreamerModeOption('hideNotifications', false);
    prefs.setStreamerModeOption('muteSounds', true);
    prefs.setStreamerMode(false);
    expect(names).toEqual([false, true, false]);
    expect(sounds).toEqual([false, true, false]);
    expect(notes).toEqual([false, true, false]);
  });

  it('work for the page when storage is refused', () => {
    const prefs = createStreamerPrefs({ storage: refusing });
    expect(get(prefs.streamerMode)).toBe(false);
    prefs.setStreamerMode(true);
    expect(get(prefs.smHideNames)).toBe(true);
  });
});
