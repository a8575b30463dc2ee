// A click on a link to somewhere outside the application: the desktop host hands it to the
// system browser, a plain page opens a new tab. The webview itself never navigates away.
import { openExternal } from '../content/open-external';

export function openOutside(event: MouseEvent, url: string): void {
  event.preventDefault();
  event.stopPropagation();
  if (url) void openExternal(url);
}
