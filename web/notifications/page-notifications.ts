// The page's notification facility. Inside the desktop host, the host puts its own in place of
// the browser's (its notification command, the system's notification service); the client uses
// both the same way.
import type { NotificationFacility } from './notifications';

export const pageNotifications: NotificationFacility = {
  granted: () => typeof Notification !== 'undefined' && Notification.permission === 'granted',
  request: () =>
    typeof Notification === 'undefined' ? Promise.resolve('denied') : Promise.resolve(Notification.requestPermission()),
  show: (title, body, onClick) => {
    const shown = new Notification(title, { body });
    shown.onclick = () => {
      window.focus();
      onClick();
      shown.close();
    };
  },
};
