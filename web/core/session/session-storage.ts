// The cached session in local storage, restored when the page starts.
import type { User } from '../records';

const TOKEN_KEY = 'kavro_token';
const USER_KEY = 'kavro_user';
const NEEDS_SETUP_KEY = 'kavro_needs_setup';
// Keys of an older client generation, read once for migration.
const OLD_TOKEN_KEY = 'kavro_web_token';
const OLD_USER_KEY = 'kavro_web_user';

export interface StoredSession {
  token: string;
  // The user record as stored (JSON text); parsed by the caller so that a broken one can be told apart.
  userText: string;
  needsSetup: boolean;
}

// A storage failure propagates to the caller.
export function saveSession(storage: Storage, token: string | null, user: User | null, needsSetup = false): void {
  storage.setItem(TOKEN_KEY, token ?? '');
  storage.setItem(USER_KEY, JSON.stringify(user ?? null));
  storage.setItem(NEEDS_SETUP_KEY, needsSetup ? '1' : '0');
}

export function clearSession(storage: Storage): void {
  for (const key of [TOKEN_KEY, USER_KEY, NEEDS_SETUP_KEY, OLD_TOKEN_KEY, OLD_USER_KEY]) storage.removeItem(key);
}

function present(text: string | null): text is string {
  return text !== null && text !== '' && text !== 'null';
}

// The stored token and user, taken from the older keys (and copied forward) when the current
// ones are incomplete; null when no complete session is stored. Reading may throw.
export function readStoredSession(storage: Storage): StoredSession | null {
  let token = storage.getItem(TOKEN_KEY);
  let userText = storage.getItem(USER_KEY);
  const needsSetup = storage.getItem(NEEDS_SETUP_KEY) === '1';
  if (!present(token) || !present(userText)) {
    const oldToken = storage.getItem(OLD_TOKEN_KEY);
    const oldUser = storage.getItem(OLD_USER_KEY);
    if (present(oldToken) && present(oldUser)) {
      token = oldToken;
      userText = oldUser;
      try {
        storage.setItem(TOKEN_KEY, oldToken);
        storage.setItem(USER_KEY, oldUser);
      } catch {
        // The copy is a convenience; the session still restores from the older keys.
      }
    }
  }
  if (!present(token) || !present(userText)) return null;
  return { token, userText, needsSetup };
}
