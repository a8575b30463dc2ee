// Session operations: restore the cached session, sign in with the account service's one-time
// code, finish the profile, sign out.
import { get } from 'svelte/store';
import { invokeHost, isDesktopShell } from '../host-bridge';
import { ApiError, rest as defaultRest, type RestShortcuts } from '../api/rest-client';
import { disconnectSocket as defaultDisconnect } from '../api/sockets';
import { consentUrlOf, redirectUri as defaultRedirectUri, serviceConfig } from '../api/service-config';
import type { User } from '../records';
import { authToken, bannedInfo, needsProfileSetup, resetAccountStores, user as userStore, view } from '../stores';
import { createPkcePair as defaultCreatePkcePair, type PkcePair } from './pkce';
import { clearSession, readStoredSession, saveSession } from './session-storage';
import { createSignInAttempts, NoSignInAttemptError, type SignInAttempts } from './sign-in-attempt';

export const SESSION_CHECK_TIMEOUT_MS = 5_000;
const LOGOUT_TIMEOUT_MS = 5_000;
const EMPTY_CODE = 'Enter the code shown in your browser.';

interface SessionAnswer {
  token?: string;
  user?: User;
  needsSetup?: boolean;
}

export interface AppControllerDeps {
  storage: () => Storage;
  rest: Pick<RestShortcuts, 'get' | 'post'>;
  disconnectSocket: () => void;
  // Opens the URL outside the application window; false when nothing could be opened.
  openExternal: (url: string) => boolean | Promise<boolean>;
  createPkcePair: () => Promise<PkcePair>;
  consentUrl: (codeChallenge: string) => string;
  redirectUri: string;
  // Where the attempt begun by `openLoginPage` waits for its code.
  attempts: SignInAttempts;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function parseStoredUser(text: string): User {
  const parsed: unknown = JSON.parse(text);
  if (!isRecord(parsed)) throw new Error('stored user is not a record');
  return parsed as unknown as User;
}

export class AppController {
  private readonly deps: AppControllerDeps;
  private readonly signOutHooks = new Set<() => void>();

  constructor(deps: AppControllerDeps) {
    this.deps = deps;
  }

  // Per-account modules register their reset here; every sign-out runs them.
  onSignOut(hook: () => void): () => void {
    this.signOutHooks.add(hook);
    return () => this.signOutHooks.delete(hook);
  }

  // True when a session was restored (the view is then "main" or "profile-setup").
  async restoreSession(): Promise<boolean> {
    let cached: { token: string; user: User; needsSetup: boolean };
    try {
      const stored = readStoredSession(this.deps.storage());
      if (!stored) return false;
      cached = { token: stored.token, user: parseStoredUser(stored.userText), needsSetup: stored.needsSetup };
    } catch {
      await this.logout();
      return false;
    }
    authToken.set(cached.token);

    try {
      const answer = await this.deps.rest.get<SessionAnswer>('/api/auth/session', {
        timeoutMs: SESSION_CHECK_TIMEOUT_MS,
      });
      const token = answer?.token || cached.token;
      const current = isRecord(answer?.user) ? answer.user : cached.user;
      const needsSetup = answer?.needsSetup === true;
      authToken.set(token);
      userStore.set(current);
      needsProfileSetup.set(needsSetup);
      saveSession(this.deps.storage(), token, current, needsSetup);
      view.set(needsSetup ? 'profile-setup' : 'main');
      return true;
    } catch (error) {
      if (error instanceof ApiError && (error.status === 401 || error.status === 403)) {
        await this.logout();
        return false;
      }
      // Unreachable service or a cache that could not be renewed: start offline from the cache.
      userStore.set(cached.user);
      needsProfileSetup.set(cached.needsSetup);
      view.set(cached.needsSetup ? 'profile-setup' : 'main');
      return true;
    }
  }

  // Begins a sign-in attempt. Returns null when the consent page opened, else its URL, which the
  // sign-in screen offers to copy: the application window itself never leaves our pages.
  async openLoginPage(): Promise<string | null> {
    const pair = await this.deps.createPkcePair();
    this.deps.attempts.begin(pair.verifier);
    const url = this.deps.consentUrl(pair.challenge);
    try {
      if (await this.deps.openExternal(url)) return null;
    } catch (error) {
      console.warn('[session] could not open the sign-in page', error);
    }
    return url;
  }

  // True when signed in; false when refused without a text (banned, or an incomplete answer).
  // Fails with `NoSignInAttemptError` when no attempt is under way to finish.
  async loginWithCode(code: string): Promise<boolean> {
    const trimmed = code.trim();
    if (!trimmed) throw new Error(EMPTY_CODE);
    const codeVerifier = this.deps.attempts.verifier();
    if (codeVerifier === null) throw new NoSignInAttemptError();
    let answer: SessionAnswer;
    try {
      answer = await this.deps.rest.post<SessionAnswer>(
        '/api/auth/login',
        { code: trimmed, redirectUri: this.deps.redirectUri, codeVerifier },
        { anonymous: true },
      );
    } catch (error) {
      if (error instanceof ApiError && error.status === 403 && isRecord(error.data) && error.data.banned) {
        const reason = error.data.reason;
        bannedInfo.set({ reason: typeof reason === 'string' ? reason : null });
        return false;
      }
      throw error;
    }
    if (!answer?.token || !isRecord(answer.user)) return false;
    this.deps.attempts.end();
    const needsSetup = answer.needsSetup === true;
    authToken.set(answer.token);
    userStore.set(answer.user);
    needsProfileSetup.set(needsSetup);
    saveSession(this.deps.storage(), answer.token, answer.user, needsSetup);
    view.set(needsSetup ? 'profile-setup' : 'main');
    return true;
  }

  async setupProfile(username: string, displayName: string): Promise<void> {
    const answer = await this.deps.rest.post<SessionAnswer>('/api/profile/setup', { username, displayName });
    if (answer?.token) authToken.set(answer.token);
    if (isRecord(answer?.user)) userStore.set(answer.user);
    needsProfileSetup.set(false);
    // Saved even when the answer renews nothing, so an offline restart does not ask again.
    const token = get(authToken);
    const current = get(userStore);
    if (token && current) {
      try {
        saveSession(this.deps.storage(), token, current, false);
      } catch (error) {
        console.warn('[session] could not cache the finished profile', error);
      }
    }
    view.set('main');
  }

  // Revokes the session at the service (failures ignored), then forgets it here.
  async logout(): Promise<void> {
    if (get(authToken)) {
      try {
        await this.deps.rest.post('/api/auth/logout', undefined, { timeoutMs: LOGOUT_TIMEOUT_MS });
      } catch {
        // Offline or already revoked: signing out here still proceeds.
      }
    }
    try {
      this.deps.disconnectSocket();
    } catch {
      // A socket that cannot be closed is closed with the page.
    }
    for (const hook of this.signOutHooks) {
      try {
        hook();
      } catch (error) {
        console.error('[session] a sign-out reset failed', error);
      }
    }
    resetAccountStores();
    try {
      clearSession(this.deps.storage());
    } catch (error) {
      console.warn('[session] could not clear the cached session', error);
    }
    view.set('login');
  }
}

// A new browsing context for the URL; the opened page gets no handle back to ours.
function openInNewContext(url: string): boolean {
  const opened = window.open(url, '_blank');
  if (!opened) return false;
  try {
    opened.opener = null;
  } catch {
    // Already on the other origin, where the handle is of no use to it.
  }
  return true;
}

// Inside the desktop host the system browser opens it; elsewhere, or when that fails, a new tab.
async function openOutside(url: string): Promise<boolean> {
  if (isDesktopShell()) {
    try {
      await invokeHost('shell.open', { url });
      return true;
    } catch (error) {
      console.warn('[session] the host could not open the sign-in page', error);
    }
  }
  return openInNewContext(url);
}

export const appController = new AppController({
  storage: () => localStorage,
  rest: defaultRest,
  disconnectSocket: defaultDisconnect,
  openExternal: openOutside,
  createPkcePair: () => defaultCreatePkcePair(),
  consentUrl: (challenge) => consentUrlOf(serviceConfig, challenge),
  redirectUri: defaultRedirectUri,
  // A tab keeps its attempt through a reload; the desktop host's storage outlives a restart.
  attempts: createSignInAttempts(() => (isDesktopShell() ? localStorage : sessionStorage)),
});
