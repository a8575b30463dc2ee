import { describe, expect, it } from 'vitest';
import { memoryStorage, refusing } from './testing/memory-storage';
import { createNotificationsMutedPref } from './notification-prefs';

describe('the "mute all notifications" switch', () => {
  it('stores the choice and tells its readers at once, also when storage is refused', () => {
    const storage = memoryStorage();
    const pref = createNotificationsMutedPref(() => storage);
    const seen: boolean[] = [];
    pref.notificationsMuted.subscribe((muted) => seen.push(muted));
    pref.setNotificationsMuted(true);
    expect(storage.getItem('kavro.notifications.muted')).toBe('1');
    pref.setNotificationsMuted(false);
    expect(storage.getItem('kavro.notifications.muted')).toBe('0');
    expect(seen).toEqual([false, true, false]);

    const refused = createNotificationsMutedPref(refusing);
    const refusedSeen: boolean[] = [];
    refused.notificationsMuted.subscribe((muted) => refusedSeen.push(muted));
    refused.setNotificationsMuted(true);
    expect(refusedSeen).toEqual([false, true]);
  });

  it.each([
    ['a stored mute', { 'kavro.notifications.muted': '1' }, true],
    ['a stored unmute', { 'kavro.notifications.muted': '0' }, false],
    ['nothing stored', {}, false],
  ])('starts from %s', (_, stored, muted) => {
    const pref = createNotificationsMutedPref(() => memoryStorage(stored));
    const seen: boolean[] = [];
    pref.notificationsMuted.subscribe((value) => seen.push(value))();
    expect(seen).toEqual([muted]);
  });
});
