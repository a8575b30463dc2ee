// A click on a link in the application. An invite link of this service is handled in place:
// the user is asked, then joins. Anything else goes outside: the desktop host hands it to the
// system browser, a plain page opens a new tab. The webview itself never navigates away.
import { askToJoinInvite } from '$core/modals';
import { inviteCodeFromLink } from '../content/message-content';
import { openExternal } from '$core/open-external';

export function openOutside(event: MouseEvent, url: string): void {
  event.preventDefault();
  event.stopPropagation();
  if (url) void openExternal(url);
}

export function openMessageLink(event: MouseEvent, url: string): void {
  const code = inviteCodeFromLink(url);
  if (code === null) return openOutside(event, url);
  event.preventDefault();
  event.stopPropagation();
  askToJoinInvite(code);
}
