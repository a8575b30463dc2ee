// An invite opened as "?invite=<code or link>" waits in storage through sign-in and is taken
// when the main view opens.

export const PENDING_INVITE_KEY = 'kavro.pendingInvite';

// The invite code in a bare code or an invite link, or null. Codes are 3 to 20 ASCII letters
// and digits and keep their letter case.
export function parseInviteCode(text: unknown): string | null {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return null;
  const rest = trimmed.replace(/^https?:\/\//i, '').replace(/^kavro:\/\/(invite\/)?/i, '');
  const pieces = rest.split(/[/?#]/).filter((piece) => piece !== '');
  const last = pieces.at(-1) ?? '';
  return /^[A-Za-z0-9]{3,20}$/.test(last) ? last : null;
}

function parameterName(part: string): string {
  const name = part.split('=', 1)[0].replace(/\+/g, ' ');
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

export interface AddressEnv {
  location: Pick<Location, 'href'>;
  history: Pick<History, 'replaceState' | 'state'>;
  storage: () => Storage;
}

// Stores a valid code and takes the parameter out of the address, keeping the rest of the query
// and the fragment. Every failure (address, storage, history) is ignored.
export function capturePendingInvite(env: AddressEnv): void {
  try {
    const url = new URL(env.location.href);
    const value = url.searchParams.get('invite');
    if (value === null) return;
    const code = parseInviteCode(value);
    if (code) {
      try {
        env.storage().setItem(PENDING_INVITE_KEY, code);
      } catch {
        // Without storage the invite is simply not remembered.
      }
    }
    // The other parameters stay exactly as written, not re-encoded.
    const query = url.search
      .slice(1)
      .split('&')
      .filter((part) => part !== '' && parameterName(part) !== 'invite')
      .join('&');
    env.history.replaceState(env.history.state, '', `${url.pathname}${query ? `?${query}` : ''}${url.hash}`);
  } catch {
    // An unusable address or history leaves the page as it is.
  }
}

// The stored code, removed before anyone acts on it so that an invite that fails is not retried.
export function takePendingInvite(storage: () => Storage): string | null {
  try {
    const s = storage();
    const code = s.getItem(PENDING_INVITE_KEY);
    if (!code) return null;
    s.removeItem(PENDING_INVITE_KEY);
    return code;
  } catch {
    return null;
  }
}
