// The sign-in and profile-setup screens over the real session controller; the service is not
// reached in these cases.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { resetAccountStores, user } from '$core/stores';
import { me } from '$core/testing/records';
import LoginScreen from './LoginScreen.svelte';
import ProfileSetupScreen from './ProfileSetupScreen.svelte';

let view: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  sessionStorage.clear();
  resetAccountStores();
});

const settle = async (): Promise<void> => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

describe('sign-in screen', () => {
  it('tells the user to press "Open in browser" again when no sign-in is waiting for the code', async () => {
    view = mount(LoginScreen, { target: document.body });
    flushSync();
    const field = document.querySelector<HTMLInputElement>('input[placeholder="Authorization code"]')!;
    field.value = 'a-code-from-yesterday';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    document.querySelector<HTMLButtonElement>('button.btn--primary')!.click();
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent?.trim()).toBe(
      'This sign-in has expired. Press "Open in browser" again, then paste the new code.',
    );
  });
});

describe('profile setup', () => {
  it("starts from the account's username, cleaned to the username rule", () => {
    user.set({ ...me, username: 'Pond', display_name: null });
    view = mount(ProfileSetupScreen, { target: document.body });
    flushSync();
    const [username, displayName] = document.querySelectorAll<HTMLInputElement>('input');
    expect([username.value, displayName.value]).toEqual(['pond', '']);
  });
});
