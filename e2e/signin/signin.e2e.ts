import { describe, expect, it } from 'vitest';
import type { BrowserContext, Page, Route } from 'playwright-core';
import type { RunningServer } from '../support/kavro-server';
import { admin } from '../support/admin';
import { useServerAndBrowser } from '../support/server-and-browser';
import { openSignedIn, userCard } from '../support/signed-in-page';

// The whole sign-in flow: the account service's pages in a popup, the code pasted into the
// client after a reload, the cached session, sign-out, a ban while signed in and an offline start.

const WAIT = { timeout: 15_000 };

function chatAt(server: RunningServer, path: string): string {
  return new URL(path, server.chatUrl).href;
}

function sessionRequest(server: RunningServer, token: string): Promise<Response> {
  return fetch(chatAt(server, '/api/auth/session'), { headers: { Authorization: `Bearer ${token}` } });
}

async function sessionStatus(server: RunningServer, token: string): Promise<number> {
  return (await sessionRequest(server, token)).status;
}

// Signs in from the login view through the account service in the popup the client opens.
async function signUpThroughPopup(
  context: BrowserContext,
  page: Page,
  account: { username: string; displayName: string },
): Promise<string> {
  const popupOpened = context.waitForEvent('page', WAIT);
  await page.getByRole('button', { name: 'Open in browser' }).click(WAIT);
  const popup = await popupOpened;
  await popup.getByRole('heading', { name: 'Sign in' }).waitFor(WAIT);
  await popup.getByRole('link', { name: 'Create an account' }).click(WAIT);
  await popup.getByRole('heading', { name: 'Create an account' }).waitFor(WAIT);
  await popup.getByLabel('Username').fill(account.username, WAIT);
  await popup.getByLabel('Display name').fill(account.displayName, WAIT);
  await popup.getByLabel('Password').fill('correct horse battery', WAIT);
  await popup.getByRole('button', { name: 'Create account' }).click(WAIT);

  await popup.getByRole('heading', { name: 'Sign in to Kavro Desktop?' }).waitFor(WAIT);
  await popup.getByRole('button', { name: 'Allow' }).click(WAIT);
  await popup.getByRole('heading', { name: 'Your sign-in code' }).waitFor(WAIT);
  const shown = await popup.getByLabel('Sign-in code').inputValue(WAIT);
  await popup.getByRole('button', { name: 'Copy' }).click(WAIT);
  await popup.getByRole('button', { name: 'Copied' }).waitFor(WAIT);
  const copied = await popup.evaluate(() => navigator.clipboard.readText());
  expect(copied).toBe(shown);
  await popup.close();
  return copied;
}

async function storedToken(page: Page): Promise<string> {
  return page.evaluate(() => localStorage.getItem('kavro_token') ?? '');
}

describe('signing in', () => {
  const env = useServerAndBrowser();
  let serverUp = true;

  it('keeps an invite from the address for after sign-in and removes it from the address', async () => {
    const context = await env.browser.newContext();
    const page = await context.newPage();
    await page.goto(chatAt(env.server, '/?invite=GAMERS42'), WAIT);
    await page.getByRole('heading', { name: 'Welcome' }).waitFor(WAIT);
    expect(await page.evaluate(() => localStorage.getItem('kavro.pendingInvite'))).toBe('GAMERS42');
    expect(new URL(page.url()).searchParams.has('invite')).toBe(false);
    await context.close();
  });

  it('takes a new user from sign-up to the main view, restores, signs out and starts offline', async () => {
    const context = await env.browser.newContext();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: new URL(env.server.chatUrl).origin,
    });
    // The page and its files are kept as they are served, so that a reload still finds them
    // when the service is stopped, as the desktop host's embedded copy would.
    const kept = new Map<string, { status: number; headers: Record<string, string>; body: Buffer }>();
    await context.route(
      (url) => url.origin === new URL(env.server.chatUrl).origin && !/^\/(api|socket\.io)\//.test(url.pathname),
      async (route: Route) => {
        const key = route.request().url();
        if (!serverUp) {
          const copy = kept.get(key);
          return copy ? route.fulfill(copy) : route.abort('connectionrefused');
        }
        let copy: { status: number; headers: Record<string, string>; body: Buffer };
        try {
          const response = await route.fetch();
          copy = { status: response.status(), headers: response.headers(), body: await response.body() };
          if (route.request().method() === 'GET' && response.ok()) kept.set(key, copy);
        } catch {
          // The page dropped the request while it was fetched (a reload, the context closing).
          return;
        }
        return route.fulfill(copy).catch(() => undefined);
      },
    );
    const page = await context.newPage();
    await page.goto(env.server.chatUrl, WAIT);
    await page.getByRole('heading', { name: 'Welcome' }).waitFor(WAIT);

    const code = await signUpThroughPopup(context, page, { username: 'river.song', displayName: 'River Song' });
    // The page reloads before the code is pasted: the attempt it began still takes the code.
    await page.reload(WAIT);
    await page.getByRole('heading', { name: 'Welcome' }).waitFor(WAIT);
    await page.getByPlaceholder('Authorization code').fill(code, WAIT);
    await page.getByRole('button', { name: 'Sign in' }).click(WAIT);
    await userCard(page, 'River Song').waitFor(WAIT);

    await page.reload(WAIT);
    await userCard(page, 'River Song').waitFor(WAIT);
    const token = await storedToken(page);
    expect(await sessionStatus(env.server, token)).toBe(200);

    await userCard(page, 'River Song').click(WAIT);
    await page.getByRole('button', { name: 'Log out' }).click(WAIT);
    await page.getByRole('heading', { name: 'Welcome' }).waitFor(WAIT);
    expect(await sessionStatus(env.server, token)).toBe(401);
    expect(await storedToken(page)).toBe('');

    // Signed in again, then the service goes away: the cached user still opens the main view.
    await openSignedIn(page, env.server, await admin(env.server, 'token', 'river.song'));
    await userCard(page, 'River Song').waitFor(WAIT);
    serverUp = false;
    await env.server.stop();
    await page.reload(WAIT);
    await userCard(page, 'River Song').waitFor(WAIT);
    await context.close();
  });
});

describe('a ban while signed in', () => {
  const env = useServerAndBrowser();

  it("finishes an operator-made account's profile from its username, then shows the banned screen at once", async () => {
    await admin(env.server, 'user', 'add', 'pond');
    const token = await admin(env.server, 'token', 'pond');
    const context = await env.browser.newContext();
    const page = await context.newPage();
    await openSignedIn(page, env.server, token);

    await page.getByRole('heading', { name: 'Finish your profile' }).waitFor(WAIT);
    expect(await page.getByPlaceholder('kavro_user').inputValue(WAIT)).toBe('pond');
    await page.getByPlaceholder('kavro_user').fill('amy.pond', WAIT);
    await page.getByPlaceholder('What should people call you?').fill('Amy Pond', WAIT);
    // The main view connects the chat socket; the ban is made once the service has accepted it.
    const accepted = page
      .waitForEvent('websocket', WAIT)
      .then((ws) =>
        ws.waitForEvent('framereceived', { predicate: (frame) => String(frame.payload).startsWith('40'), ...WAIT }),
      );
    await page.getByRole('button', { name: 'Continue' }).click(WAIT);
    await userCard(page, 'Amy Pond').waitFor(WAIT);
    await accepted;

    await admin(env.server, 'ban', 'amy.pond', 'Spamming invites');
    await page.getByRole('heading', { name: 'Account suspended' }).waitFor({ timeout: 5_000 });
    await page.getByText('Spamming invites').waitFor(WAIT);
    expect(await sessionStatus(env.server, token)).toBe(403);
    await context.close();
  });
});
