// The one way the client opens an address outside the application. Only web and mail addresses
// are opened: anything else (file:, custom protocols) could start local programs.
import { invokeHost, isDesktopShell } from './host-bridge';

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

export function isOpenableUrl(text: string): boolean {
  try {
    return OPENABLE.has(new URL(text).protocol);
  } catch {
    return false;
  }
}

function openInNewTab(url: string): void {
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.target = '_blank';
  anchor.rel = 'noopener noreferrer';
  anchor.style.display = 'none';
  try {
    document.body.appendChild(anchor);
    anchor.click();
  } catch {
    try {
      window.open(url, '_blank', 'noopener,noreferrer');
    } catch {
      // Nothing left to try; the caller is never told.
    }
  } finally {
    anchor.remove();
  }
}

// Inside the desktop host the system browser opens it; elsewhere, or when the host fails, a new
// tab without a handle back to this page. Never rejects.
export async function openExternal(url: string): Promise<void> {
  if (!isOpenableUrl(url)) {
    console.warn('[links] refused to open an address that is not http, https or mailto');
    return;
  }
  const href = new URL(url).href;
  if (isDesktopShell()) {
    try {
      await invokeHost('shell.open', { url: href });
      return;
    } catch (error) {
      console.warn('[links] the host could not open the address:', error);
    }
  }
  openInNewTab(href);
}
