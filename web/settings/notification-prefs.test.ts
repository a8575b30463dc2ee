import { describe, expect, it } from 'vitest';
import { memoryStorage, refusing } from '$core/testing/memory-storage';
import { createNotificationsMutedPref } from './notification-prefs';

describe('the "mute all notifications" switch', () => {
  it('stores the choice and tells the notifications at once, also when storage is refused', () => {
    const storage = memoryStorage();
    const told: boolean[] = [];
    const pref = createNotificationsMutedPref(() => storage, (muted) => told.push(muted));
    expect(pref.read()).toBe(false);
    pref.write(true);
    expect(storage.getItem('kavro.notifications.muted')).toBe('1');
    expect(pref.read()).toBe(true);
    pref.write(false);
    expect(storage.getItem('kavro.notifications.muted')).toBe('0');

    const refused = createNotificationsMutedPref(refusing, (muted) => told.push(muted));
    refused.write(true);
    expect(told).toEqual([true, false, true]);
  });
});
