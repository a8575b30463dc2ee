// The desktop window's own controls, for the title bar: nothing outside the desktop host, and a
// failure is not shown (the window simply stays as it is).
import { isDesktopShell } from '$core/api/desktop-shell';
import { invokeHost } from './host-bridge';

export type WindowCommand = 'minimize' | 'toggle_maximize' | 'close';

export function windowControl(command: WindowCommand): void {
  if (!isDesktopShell()) return;
  invokeHost(`window.${command}`).catch((error: unknown) => console.warn(`[titlebar] ${command} failed:`, error));
}
