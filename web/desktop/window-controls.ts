// The desktop window's own controls, for the title bar: nothing outside the desktop host, and a
// failure is not shown (the window simply stays as it is).
import { invokeHost, isDesktopShell, listenHost, type Unlisten } from '$core/host-bridge';

export type WindowCommand = 'minimize' | 'toggle_maximize' | 'close';

// Sent by the host whenever the window is maximised or restored, whatever did it.
export const MAXIMIZED_EVENT = 'window:maximized';

export function windowControl(command: WindowCommand): void {
  if (!isDesktopShell()) return;
  invokeHost(`window.${command}`).catch((error: unknown) => console.warn(`[titlebar] ${command} failed:`, error));
}

// Tells `onChange` whether the window is maximised: now, and on every change from then on.
// Resolves with the function that stops it; outside the host, or when the host cannot tell,
// nothing is told.
export async function watchMaximized(onChange: (maximized: boolean) => void): Promise<Unlisten> {
  if (!isDesktopShell()) return () => {};
  try {
    const stop = await listenHost<unknown>(MAXIMIZED_EVENT, ({ payload }) => onChange(payload === true));
    invokeHost('window.is_maximized').then(
      (maximized) => onChange(maximized === true),
      (error: unknown) => console.warn('[titlebar] is_maximized failed:', error),
    );
    return stop;
  } catch (error) {
    console.warn('[titlebar] the window state cannot be followed:', error);
    return () => {};
  }
}
