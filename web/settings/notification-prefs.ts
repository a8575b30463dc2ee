// The device's "mute all notifications" choice, as the settings write it. The notifications area
// reads the same key and is told of each change.
export const NOTIFICATIONS_MUTED_KEY = 'kavro.notifications.muted';

export function createNotificationsMutedPref(storage: () => Storage) {
  return {
    read(): boolean {
      try {
        return storage().getItem(NOTIFICATIONS_MUTED_KEY) === '1';
      } catch {
        return false;
      }
    },
    write(muted: boolean): void {
      try {
        storage().setItem(NOTIFICATIONS_MUTED_KEY, muted ? '1' : '0');
      } catch {
        // Kept for this page only.
      }
    },
  };
}

export const notificationsMutedPref = createNotificationsMutedPref(() => localStorage);
