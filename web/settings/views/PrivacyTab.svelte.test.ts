import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { settle } from '$kit/testing/view-testing';
import { createPrivacySettings } from '../privacy-settings';
import PrivacyTab from './PrivacyTab.svelte';

let view: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  localStorage.clear();
});

function show(): HTMLButtonElement {
  const privacy = createPrivacySettings({ getUserSettings: async () => null, updateUserSettings: async () => true });
  view = mount(PrivacyTab, { target: document.body, props: { privacy } });
  flushSync();
  return document.querySelector<HTMLButtonElement>('[role="switch"][aria-label="Share my current activity"]')!;
}

describe('the privacy tab', () => {
  it('shares the activity unless switched off, and remembers the choice on this device', async () => {
    const sharing = show();
    expect(sharing.getAttribute('aria-checked')).toBe('true');
    sharing.click();
    await settle();
    expect(sharing.getAttribute('aria-checked')).toBe('false');
    expect(localStorage.getItem('kavro.shareActivity')).toBe('0');
    unmount(view!);
    expect(show().getAttribute('aria-checked')).toBe('false');
  });
});
