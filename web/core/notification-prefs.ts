// The device's "mute all notifications" choice, a preference of this browser (sign-out keeps it).
// The settings write it; the sounds and the desktop notifications read it.
import { readonly, writable } from 'svelte/store';

export const NOTIFICATIONS_MUTED_KEY = 'kavro.notifications.muted';

function readMuted(storage: () => Storage): boolean {
  try {
    return storage().getItem(NOTIFICATIONS_MUTED_KEY) === '1';
  } catch {
    return false;
  }
}

export function createNotificationsMutedPref(storage: () => Storage) {
  const muted = writable(readMuted(storage));
  return {
    notificationsMuted: readonly(muted),
    setNotificationsMuted(on: boolean): void {
      try {
        storage().setItem(NOTIFICATIONS_MUTED_KEY, on ? '1' : '0');
      } catch {
        // Kept for this page only.
      }
      muted.set(on);
    },
  };
}

export const { notificationsMuted, setNotificationsMuted } = createNotificationsMutedPref(() => localStorage);
