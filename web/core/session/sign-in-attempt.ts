// The sign-in attempt that "Open in browser" begins: its PKCE verifier, kept until the code is
// pasted, so that a reload (and in the desktop host a restart) in between still signs in. It
// lives as long as the account service's codes do.
export const SIGN_IN_ATTEMPT_KEY = 'kavro_sign_in_attempt';
export const SIGN_IN_ATTEMPT_MS = 5 * 60_000;

interface StoredAttempt {
  verifier: string;
  expiresAt: number;
}

function isStoredAttempt(value: unknown): value is StoredAttempt {
  if (typeof value !== 'object' || value === null) return false;
  const { verifier, expiresAt } = value as Record<string, unknown>;
  return typeof verifier === 'string' && verifier !== '' && typeof expiresAt === 'number';
}

// Without storage the attempt lives in memory only, as long as the page.
export function createSignInAttempts(storage: () => Storage, now: () => number = Date.now) {
  let inMemory: StoredAttempt | null = null;

  function read(): StoredAttempt | null {
    try {
      const text = storage().getItem(SIGN_IN_ATTEMPT_KEY);
      const parsed: unknown = text === null ? null : JSON.parse(text);
      return isStoredAttempt(parsed) ? parsed : null;
    } catch {
      return inMemory;
    }
  }

  function forget(): void {
    inMemory = null;
    try {
      storage().removeItem(SIGN_IN_ATTEMPT_KEY);
    } catch {
      // Nothing was kept there.
    }
  }

  return {
    // A new attempt replaces the one before: only the newest consent page's code will match.
    begin(verifier: string): void {
      inMemory = { verifier, expiresAt: now() + SIGN_IN_ATTEMPT_MS };
      try {
        storage().setItem(SIGN_IN_ATTEMPT_KEY, JSON.stringify(inMemory));
      } catch {
        // Kept in memory: a reload will need a new attempt.
      }
    },
    // The verifier of the attempt under way, or null when none is, or it has run out.
    verifier(): string | null {
      const attempt = read();
      if (attempt && attempt.expiresAt > now()) return attempt.verifier;
      if (attempt) forget();
      return null;
    },
    end: forget,
  };
}

export type SignInAttempts = ReturnType<typeof createSignInAttempts>;

// There is no attempt to finish: "Open in browser" was not pressed here, or too long ago.
export class NoSignInAttemptError extends Error {
  constructor() {
    super('no sign-in attempt under way');
    this.name = 'NoSignInAttemptError';
  }
}
