// The device's "mute all notifications" choice, as the settings write it. The notifications area
// reads the same key and is told of each change.
import { NOTIFICATIONS_MUTED_KEY, sounds } from '../notifications/sounds';

export { NOTIFICATIONS_MUTED_KEY };

export function createNotificationsMutedPref(storage: () => Storage, tell: (muted: boolean) => void) {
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
      tell(muted);
    },
  };
}

export const notificationsMutedPref = createNotificationsMutedPref(() => localStorage, sounds.setNotificationsMuted);
