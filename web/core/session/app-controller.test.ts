import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/rest-client';
import type { Server, User } from '../records';
import * as stores from '../stores';
import { memoryStorage, refusing, storageContents } from '../testing/memory-storage';
import { AppController, SESSION_CHECK_TIMEOUT_MS, type AppControllerDeps } from './app-controller';
import { createSignInAttempts, NoSignInAttemptError, SIGN_IN_ATTEMPT_MS } from './sign-in-attempt';

const ALICE: User = {
  id: 1,
  username: 'alice',
  display_name: 'Alice',
  avatar_url: null,
  banner_url: null,
  about: null,
  status: 'online',
  custom_status: null,
  activity: null,
  activities: [],
  badges: [],
};
const ALICE_TEXT = JSON.stringify(ALICE);

type Answer = unknown | ApiError | Error;

// An attempt is under way unless `attempt` is false: "Open in browser" was pressed before.
function setup(initial: Record<string, string> = {}, answers: Record<string, Answer> = {}, attempt = true) {
  const storage = memoryStorage(initial);
  const clock = { now: 1_000_000 };
  const attemptStorage = memoryStorage();
  const attempts = createSignInAttempts(
    () => attemptStorage,
    () => clock.now,
  );
  if (attempt) attempts.begin('verifier-0');
  const calls: { method: string; path: string; body?: unknown; options?: unknown }[] = [];
  const reply = async (key: string) => {
    const answer = answers[key];
    if (answer instanceof Error) throw answer;
    return answer;
  };
  const deps: AppControllerDeps = {
    storage: () => storage,
    rest: {
      get: vi.fn(async (path: string, options?: unknown) => {
        calls.push({ method: 'GET', path, options });
        return reply(`GET ${path}`);
      }) as AppControllerDeps['rest']['get'],
      post: vi.fn(async (path: string, body?: unknown, options?: unknown) => {
        calls.push({ method: 'POST', path, body, options });
        return reply(`POST ${path}`);
      }) as AppControllerDeps['rest']['post'],
    },
    disconnectSocket: vi.fn(),
    openExternal: vi.fn(() => true),
    createPkcePair: vi.fn(async () => ({ verifier: 'verifier-1', challenge: 'challenge-1' })),
    consentUrl: (challenge) => `https://id.kavro.test/oauth/consent?code_challenge=${challenge}`,
    redirectUri: 'https://chat.kavro.test/callback',
    attempts,
  };
  return { controller: new AppController(deps), deps, storage, calls, clock, attemptStorage };
}

const sessionState = () => ({
  token: get(stores.authToken),
  user: get(stores.user)?.username ?? null,
  needsSetup: get(stores.needsProfileSetup),
  view: get(stores.view),
});

afterEach(() => {
  stores.resetAccountStores();
  stores.view.set('loading');
  stores.bannedInfo.set(null);
});

describe('restoreSession', () => {
  it('renews the session from the service answer and caches it', async () => {
    const renewed = { ...ALICE, display_name: 'Alice R.' };
    const { controller, storage, calls } = setup(
      { kavro_token: 'old', kavro_user: ALICE_TEXT, kavro_needs_setup: '0' },
      { 'GET /api/auth/session': { token: 'new', user: renewed, needsSetup: false } },
    );
    await expect(controller.restoreSession()).resolves.toBe(true);
    expect(calls).toEqual([
      { method: 'GET', path: '/api/auth/session', options: { timeoutMs: SESSION_CHECK_TIMEOUT_MS } },
    ]);
    expect(sessionState()).toEqual({ token: 'new', user: 'alice', needsSetup: false, view: 'main' });
    expect(storageContents(storage)).toEqual({
      kavro_token: 'new',
      kavro_user: JSON.stringify(renewed),
      kavro_needs_setup: '0',
    });
  });

  it('keeps the stored token and user when the answer renews neither, and honours pending setup', async () => {
    const { controller } = setup(
      { kavro_token: 'tok', kavro_user: ALICE_TEXT },
      { 'GET /api/auth/session': { needsSetup: true } },
    );
    await expect(controller.restoreSession()).resolves.toBe(true);
    expect(sessionState()).toEqual({ token: 'tok', user: 'alice', needsSetup: true, view: 'profile-setup' });
  });

  it('migrates the older keys, then signs in with them', async () => {
    const { controller, storage, calls } = setup(
      { kavro_web_token: 'legacy', kavro_web_user: ALICE_TEXT },
      { 'GET /api/auth/session': { needsSetup: false } },
    );
    await expect(controller.restoreSession()).resolves.toBe(true);
    expect(calls.map((c) => c.path)).toEqual(['/api/auth/session']);
    expect(storage.getItem('kavro_token')).toBe('legacy');
    expect(storage.getItem('kavro_user')).toBe(ALICE_TEXT);
    expect(sessionState()).toEqual({ token: 'legacy', user: 'alice', needsSetup: false, view: 'main' });
  });

  it.each([
    ['nothing stored', {}],
    ['a token without a user', { kavro_token: 'tok' }],
    ['a user saved as "null"', { kavro_token: 'tok', kavro_user: 'null' }],
    ['an older token without its user', { kavro_user: ALICE_TEXT, kavro_web_token: 'legacy' }],
  ])('%s: false without a request', async (_name, initial) => {
    const { controller, calls } = setup(initial);
    await expect(controller.restoreSession()).resolves.toBe(false);
    expect(calls).toEqual([]);
    expect(get(stores.authToken)).toBeNull();
  });

  it.each([401, 403])('a %i answer signs out, revokes and clears the cache', async (status) => {
    const { controller, storage, calls, deps } = setup(
      { kavro_token: 'tok', kavro_user: ALICE_TEXT, kavro_web_token: 'legacy', kavro_web_user: ALICE_TEXT },
      { 'GET /api/auth/session': new ApiError('Unauthorized', status) },
    );
    await expect(controller.restoreSession()).resolves.toBe(false);
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(['GET /api/auth/session', 'POST /api/auth/logout']);
    expect(deps.disconnectSocket).toHaveBeenCalledOnce();
    expect(storageContents(storage)).toEqual({});
    expect(sessionState()).toEqual({ token: null, user: null, needsSetup: false, view: 'login' });
  });

  it.each([
    ['a time-out', new ApiError('Request timed out', 0)],
    ['no network', new ApiError('Cannot reach Kavro server. Check your connection.', 0)],
    ['a server error', new ApiError('Request failed (502)', 502)],
  ])('%s starts offline from the cache', async (_name, failure) => {
    const { controller, storage } = setup(
      { kavro_token: 'tok', kavro_user: ALICE_TEXT, kavro_needs_setup: '0' },
      { 'GET /api/auth/session': failure },
    );
    await expect(controller.restoreSession()).resolves.toBe(true);
    expect(sessionState()).toEqual({ token: 'tok', user: 'alice', needsSetup: false, view: 'main' });
    expect(storage.getItem('kavro_token')).toBe('tok');
  });

  it('an unreadable stored user signs out without asking the service', async () => {
    const { controller, storage, calls } = setup({ kavro_token: 'tok', kavro_user: '{broken' });
    await expect(controller.restoreSession()).resolves.toBe(false);
    expect(calls).toEqual([]);
    expect(storageContents(storage)).toEqual({});
    expect(get(stores.view)).toBe('login');
  });

  it('storage that cannot be read fails the restore', async () => {
    const { controller, deps } = setup();
    deps.storage = refusing;
    await expect(controller.restoreSession()).resolves.toBe(false);
    expect(get(stores.view)).toBe('login');
  });
});

describe('sign-in', () => {
  it("opens the consent page with a fresh challenge and sends that attempt's verifier", async () => {
    const { controller, deps, calls, storage } = setup(
      {},
      { 'POST /api/auth/login': { token: 'tok', user: ALICE, needsSetup: true } },
    );
    await expect(controller.openLoginPage()).resolves.toBeNull();
    expect(deps.openExternal).toHaveBeenCalledWith('https://id.kavro.test/oauth/consent?code_challenge=challenge-1');
    await expect(controller.loginWithCode('  one-time  ')).resolves.toBe(true);
    expect(calls).toEqual([
      {
        method: 'POST',
        path: '/api/auth/login',
        body: { code: 'one-time', redirectUri: 'https://chat.kavro.test/callback', codeVerifier: 'verifier-1' },
        options: { anonymous: true },
      },
    ]);
    expect(sessionState()).toEqual({ token: 'tok', user: 'alice', needsSetup: true, view: 'profile-setup' });
    expect(storageContents(storage)).toEqual({ kavro_token: 'tok', kavro_user: ALICE_TEXT, kavro_needs_setup: '1' });
  });

  it('finishes an attempt begun before a reload, once, and a refused code leaves it for the next try', async () => {
    const { deps, calls, clock, attemptStorage } = setup(
      {},
      { 'POST /api/auth/login': new ApiError('This code is invalid or has expired.', 401) },
      false,
    );
    await new AppController(deps).openLoginPage();
    // The page reloads: a new controller over the same storage.
    const reloaded = new AppController(deps);
    clock.now += SIGN_IN_ATTEMPT_MS - 1;
    await expect(reloaded.loginWithCode('typo')).rejects.toThrow('This code is invalid or has expired.');
    deps.rest.post = vi.fn(async () => ({ token: 'tok', user: ALICE, needsSetup: false })) as typeof deps.rest.post;
    await expect(reloaded.loginWithCode('right')).resolves.toBe(true);
    expect(calls.map((c) => (c.body as { codeVerifier: string }).codeVerifier)).toEqual(['verifier-1']);
    const sent = expect.objectContaining({ codeVerifier: 'verifier-1' });
    expect(deps.rest.post).toHaveBeenCalledWith('/api/auth/login', sent, { anonymous: true });
    expect(storageContents(attemptStorage)).toEqual({});
    await expect(reloaded.loginWithCode('again')).rejects.toBeInstanceOf(NoSignInAttemptError);
  });

  it.each([
    ['never begun', false, 0],
    ['begun more than five minutes ago', true, SIGN_IN_ATTEMPT_MS],
  ])('refuses to finish an attempt %s, without a request', async (_, begun, later) => {
    const { controller, calls, clock, attemptStorage } = setup({}, {}, begun);
    clock.now += later;
    await expect(controller.loginWithCode('code')).rejects.toBeInstanceOf(NoSignInAttemptError);
    expect(calls).toEqual([]);
    expect(storageContents(attemptStorage)).toEqual({});
  });

  it('offers the consent URL for copying when nothing could be opened', async () => {
    const { controller, deps } = setup();
    deps.openExternal = () => false;
    await expect(controller.openLoginPage()).resolves.toBe(
      'https://id.kavro.test/oauth/consent?code_challenge=challenge-1',
    );
  });

  it('refuses an empty code before any request', async () => {
    const { controller, calls } = setup();
    await expect(controller.loginWithCode('   ')).rejects.toThrow('Enter the code shown in your browser.');
    expect(calls).toEqual([]);
  });

  it('a banned refusal records the reason and reports false', async () => {
    const { controller } = setup(
      {},
      { 'POST /api/auth/login': new ApiError('Forbidden', 403, { banned: true, reason: 'Spam' }) },
    );
    await expect(controller.loginWithCode('c')).resolves.toBe(false);
    expect(get(stores.bannedInfo)).toEqual({ reason: 'Spam' });
    expect(get(stores.authToken)).toBeNull();
  });

  it("a 403 without the banned mark fails with the service's message", async () => {
    const { controller } = setup(
      {},
      { 'POST /api/auth/login': new ApiError('Code expired', 403, { error: 'Code expired' }) },
    );
    await expect(controller.loginWithCode('c')).rejects.toThrow('Code expired');
    expect(get(stores.bannedInfo)).toBeNull();
  });

  it('an answer without a token or user is a refusal', async () => {
    const { controller, storage } = setup({}, { 'POST /api/auth/login': { user: ALICE } });
    await expect(controller.loginWithCode('c')).resolves.toBe(false);
    expect(storageContents(storage)).toEqual({});
  });
});

describe('profile setup', () => {
  it('caches the finished profile even when the answer renews nothing', async () => {
    const { controller, storage, calls } = setup(
      { kavro_token: 'tok', kavro_user: ALICE_TEXT, kavro_needs_setup: '1' },
      { 'POST /api/profile/setup': {} },
    );
    stores.authToken.set('tok');
    stores.user.set(ALICE);
    stores.needsProfileSetup.set(true);
    await controller.setupProfile('alice.b', 'Alice B');
    expect(calls[0]).toMatchObject({
      path: '/api/profile/setup',
      body: { username: 'alice.b', displayName: 'Alice B' },
    });
    expect(storage.getItem('kavro_needs_setup')).toBe('0');
    expect(sessionState()).toEqual({ token: 'tok', user: 'alice', needsSetup: false, view: 'main' });
  });

  it('takes the renewed token and user', async () => {
    const renamed = { ...ALICE, username: 'alice.b' };
    const { controller, storage } = setup({}, { 'POST /api/profile/setup': { token: 'tok2', user: renamed } });
    stores.authToken.set('tok');
    await controller.setupProfile('alice.b', 'Alice B');
    expect(storageContents(storage)).toEqual({
      kavro_token: 'tok2',
      kavro_user: JSON.stringify(renamed),
      kavro_needs_setup: '0',
    });
  });

  it("fails with the service's error and stays on the screen", async () => {
    const { controller } = setup({}, { 'POST /api/profile/setup': new ApiError('Username taken', 409) });
    stores.view.set('profile-setup');
    await expect(controller.setupProfile('alice', 'A')).rejects.toThrow('Username taken');
    expect(get(stores.view)).toBe('profile-setup');
  });
});

describe('sign-out', () => {
  it('revokes first, then resets every per-account store and runs the registered resets', async () => {
    const { controller, calls, deps, storage } = setup(
      {
        kavro_token: 'tok',
        kavro_user: ALICE_TEXT,
        kavro_needs_setup: '0',
        kavro_web_token: 'x',
        'kavro.locale': 'de',
      },
      { 'POST /api/auth/logout': new ApiError('Request timed out', 0) },
    );
    const order: string[] = [];
    (deps.disconnectSocket as ReturnType<typeof vi.fn>).mockImplementation(() => order.push('disconnect'));
    const unregister = controller.onSignOut(() => order.push(`reset with token ${get(stores.authToken)}`));
    stores.authToken.set('tok');
    stores.user.set(ALICE);
    stores.servers.set([{ id: 1 } as Server]);
    stores.channelMessages.set({ 11: [] });
    stores.activeServerId.set(1);
    stores.messagesByChat.set({ 'dm:2': [] });
    stores.view.set('main');

    await controller.logout();

    expect(calls).toEqual([
      { method: 'POST', path: '/api/auth/logout', body: undefined, options: { timeoutMs: 5_000 } },
    ]);
    expect(order).toEqual(['disconnect', 'reset with token tok']);
    expect(sessionState()).toEqual({ token: null, user: null, needsSetup: false, view: 'login' });
    expect([
      get(stores.servers),
      get(stores.channelMessages),
      get(stores.activeServerId),
      get(stores.messagesByChat),
    ]).toEqual([[], {}, null, {}]);
    expect(storageContents(storage)).toEqual({ 'kavro.locale': 'de' });

    unregister();
    await controller.logout();
    expect(order).toHaveLength(3);
  });
});
