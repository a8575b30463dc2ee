import type { Page } from 'playwright-core';
import type { RunningServer } from './kavro-server';

const WAIT = { timeout: 15_000 };

// The user card of the main view, which shows the signed-in user's display name.
export function userCard(page: Page, displayName: string) {
  return page.getByRole('button', { name: 'View profile' }).filter({ hasText: displayName });
}

// Opens a text channel of a server from the server rail and the channel list.
export async function openChannel(page: Page, serverName: string, channel: string): Promise<void> {
  await page.getByRole('navigation', { name: 'Servers' }).getByRole('button', { name: serverName }).click(WAIT);
  await page
    .locator('.ch-row')
    .filter({ has: page.getByTitle(channel, { exact: true }) })
    .click(WAIT);
}

// Opens the client as the cached session of `token` (as after an earlier sign-in), with further
// local-storage entries when given.
export async function openSignedIn(
  page: Page,
  server: RunningServer,
  token: string,
  extra: Record<string, string> = {},
): Promise<void> {
  const response = await fetch(new URL('/api/auth/session', server.chatUrl), {
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok) throw new Error(`session answered ${response.status}`);
  const { user, needsSetup } = (await response.json()) as { user: unknown; needsSetup: boolean };
  await page.goto(server.chatUrl, WAIT);
  await page.evaluate(
    ({ token, user, needsSetup, extra }) => {
      localStorage.setItem('kavro_token', token);
      localStorage.setItem('kavro_user', JSON.stringify(user));
      localStorage.setItem('kavro_needs_setup', needsSetup ? '1' : '0');
      for (const [key, value] of Object.entries(extra)) localStorage.setItem(key, value);
    },
    { token, user, needsSetup, extra },
  );
  await page.reload(WAIT);
}
