import type { Browser, BrowserContext, Page } from 'playwright-core';
import { sessionUser, userWithToken } from './admin';
import { connectChat, request } from './chat-socket';
import type { RunningServer } from './kavro-server';
import { openSignedIn, userCard } from './signed-in-page';

// The users of a call test, each with an account and a signed-in page of their own, and the
// call views as a user finds them.

export interface CallPerson {
  name: string;
  display: string;
  id: number;
  token: string;
  context: BrowserContext;
  page: Page;
}

const WAIT = { timeout: 20_000 };

export const stage = (page: Page) => page.locator('.call-stage');
export const stageTiles = (page: Page) => stage(page).locator('[data-user-id]');
export const stageButton = (page: Page, name: string) =>
  stage(page).locator('.controls').getByRole('button', { name, exact: true });
export const incomingCall = (page: Page) => page.getByRole('alert').filter({ hasText: 'Incoming call' });

// People to be, by user name and display name; `withAccounts` gives them their accounts.
export function callPeople(...names: [string, string][]): CallPerson[] {
  return names.map(([name, display]) => ({ name, display }) as CallPerson);
}

export async function withAccounts(server: RunningServer, people: readonly CallPerson[]): Promise<void> {
  for (const person of people) {
    person.token = await userWithToken(server, person.name, person.display);
    person.id = (await sessionUser(server, person.token)).id;
  }
}

// Each of `friends` asks `person` for friendship, and `person` accepts.
export async function befriend(
  server: RunningServer,
  person: CallPerson,
  friends: readonly CallPerson[],
): Promise<void> {
  const own = await connectChat(server, person.token);
  try {
    for (const friend of friends) {
      const theirs = await connectChat(server, friend.token);
      try {
        const asked = await request(theirs, 'friend:request', person.name);
        if (asked.error) throw new Error(`friend:request: ${asked.error}`);
        const accepted = await request(own, 'friend:accept', friend.id);
        if (accepted.error) throw new Error(`friend:accept: ${accepted.error}`);
      } finally {
        theirs.disconnect();
      }
    }
  } finally {
    own.disconnect();
  }
}

export interface PageOptions {
  // Local-storage entries besides the English locale.
  storage?: Record<string, string>;
  // Where the page's uncaught errors go, besides the log.
  pageErrors?: string[];
  // Runs before the client's own scripts on every page of the person's context.
  init?: () => void;
}

// A context and a signed-in page of `person`'s in `browser`, once the main view shows.
export async function openCallPage(
  browser: Browser,
  server: RunningServer,
  person: CallPerson,
  options: PageOptions = {},
): Promise<void> {
  person.context = await browser.newContext();
  if (options.init) await person.context.addInitScript(options.init);
  person.page = await person.context.newPage();
  person.page.on('pageerror', (e) => {
    console.log(`[${person.name}] page error: ${e.stack}`);
    options.pageErrors?.push(`${person.name}: ${e.message}`);
  });
  person.page.on('console', (m) => {
    if (m.type() === 'warning' || m.type() === 'error') console.log(`[${person.name}] ${m.text()}`);
  });
  await openSignedIn(person.page, server, person.token, { 'kavro.locale': 'en', ...options.storage });
  await userCard(person.page, person.display).waitFor(WAIT);
}
