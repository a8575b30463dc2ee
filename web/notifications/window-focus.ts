// Whether the window has the user's attention, from the page's own focus and visibility events
// (inside the desktop host the page sees the host window's activation as these too).
import type { FocusTracker } from './notifications';

export function pageFocusTracker(win: Window, doc: Document): FocusTracker {
  return (onChange) => {
    const visibility = (): void => onChange(doc.visibilityState === 'visible');
    const blur = (): void => onChange(false);
    const focus = (): void => onChange(true);
    doc.addEventListener('visibilitychange', visibility);
    win.addEventListener('blur', blur);
    win.addEventListener('focus', focus);
    return () => {
      doc.removeEventListener('visibilitychange', visibility);
      win.removeEventListener('blur', blur);
      win.removeEventListener('focus', focus);
    };
  };
}
