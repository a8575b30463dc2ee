import { flushSync, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import { boot } from './boot';
import { mainViewLoaded, mainViewShown } from './main-view-shown';
import type { User } from '$core/records';
import { bannedInfo, forceUpdate, resetAccountStores, toasts, user, view } from '$core/stores';
import { installFakeHost, removeFakeHost } from '$core/testing/fake-host';

await mainViewLoaded();

const settle = async (): Promise<void> => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

const heading = (): string | null => document.querySelector('.kavro-main h1')?.textContent?.trim() ?? null;

describe('boot', () => {
  let app: ReturnType<typeof boot> | null = null;

  beforeEach(() => {
    document.body.innerHTML = '<div id="app"></div>';
  });

  afterEach(() => {
    if (app) unmount(app);
    app = null;
    document.body.innerHTML = '';
    localStorage.clear();
    history.replaceState(null, '', '/');
    resetAccountStores();
    toasts.clear();
    bannedInfo.set(null);
    forceUpdate.set(null);
    view.set('loading');
    removeFakeHost();
  });

  it('mounts the root view and, with no stored session, shows the sign-in view', async () => {
    app = boot(document);
    const root = document.querySelector('#app > .kavro-root');
    expect(root?.querySelector('.kavro-main .loading')).not.toBeNull();
    expect(root?.classList.contains('has-titlebar')).toBe(false);
    await settle();
    expect(heading()).toBe(translate('login.welcome'));
    expect(root?.querySelector('[role="region"][aria-live="polite"]')).not.toBeNull();
  });

  it('marks the root for the title bar inside the desktop host', () => {
    installFakeHost();
    app = boot(document);
    expect(document.querySelector('.kavro-root')?.classList.contains('has-titlebar')).toBe(true);
  });

  it('stops with a clear error when the page has no #app element', () => {
    document.body.innerHTML = '<div id="other"></div>';
    expect(() => boot(document)).toThrow('#app root not found');
    expect(document.body.innerHTML).toBe('<div id="other"></div>');
  });

  it('captures an invite from the address and takes it when the main view opens', async () => {
    history.replaceState(null, '', '/?invite=kavro%3A%2F%2Finvite%2FAbC123&lang=de#top');
    app = boot(document);
    flushSync();
    expect(`${location.pathname}${location.search}${location.hash}`).toBe('/?lang=de#top');
    expect(localStorage.getItem('kavro.pendingInvite')).toBe('AbC123');
    await settle();
    expect(localStorage.getItem('kavro.pendingInvite')).toBe('AbC123');
    user.set({ id: 1, username: 'alice', display_name: 'Alice' } as User);
    view.set('main');
    flushSync();
    expect(localStorage.getItem('kavro.pendingInvite')).toBeNull();
    await mainViewShown();
    expect(document.querySelector('.kavro-main .user-card')?.textContent).toContain('Alice');
  });

  it('the banned screen and a required update take precedence over every view; toasts stay', async () => {
    app = boot(document);
    await settle();
    toasts.push({ kind: 'info', message: 'Still here', ttlMs: 0 });
    forceUpdate.set({
      required: true,
      currentVersion: '1.0.0',
      minimumVersion: '2.0.0',
      latestVersion: '2.0.0',
      updateUrl: '',
      setupUrl: '',
    });
    flushSync();
    expect(heading()).toBe(translate('forceUpdate.title'));
    bannedInfo.set({ reason: 'Spam' });
    flushSync();
    expect(heading()).toBe(translate('banned.title'));
    expect(document.querySelector('.kavro-main')?.textContent).toContain('Spam');
    expect(document.querySelector('[role="region"]')?.textContent).toContain('Still here');
    bannedInfo.set(null);
    forceUpdate.set(null);
    flushSync();
    expect(heading()).toBe(translate('login.welcome'));
  });
});
