// The privacy tab's account settings: read from the service when the window opens, each switch
// sent on its own. The tab shows what the service stored: once no change is on its way, the
// switch shows the last value the service took, so failed changes put it back however they
// interleave; a failed read says so instead of showing defaults that may not be the stored values.
import { get, readonly, writable } from 'svelte/store';
import type { Users, UserSettings } from '../users';

export type PrivacyLoad = 'loading' | 'loaded' | 'failed';

export const defaultUserSettings: UserSettings = { allow_dm_without_friend: false };

export function createPrivacySettings(users: Pick<Users, 'getUserSettings' | 'updateUserSettings'>) {
  const settings = writable<UserSettings>(defaultUserSettings);
  const load = writable<PrivacyLoad>('loading');

  let stored = defaultUserSettings.allow_dm_without_friend;
  // Changes are numbered as sent; a later one that the service took outranks an earlier one.
  let sent = 0;
  let storedAt = 0;
  let open = 0;

  async function read(): Promise<void> {
    load.set('loading');
    const answer = await users.getUserSettings();
    if (answer === null) return load.set('failed');
    const read = { ...defaultUserSettings, ...answer };
    stored = read.allow_dm_without_friend;
    settings.set(read);
    load.set('loaded');
  }

  async function toggleAllowDm(): Promise<void> {
    const next = !get(settings).allow_dm_without_friend;
    const number = ++sent;
    open += 1;
    settings.update((s) => ({ ...s, allow_dm_without_friend: next }));
    const took = await users.updateUserSettings({ allow_dm_without_friend: next });
    open -= 1;
    if (took && number > storedAt) {
      stored = next;
      storedAt = number;
    }
    if (open === 0) settings.update((s) => ({ ...s, allow_dm_without_friend: stored }));
  }

  return { settings: readonly(settings), load: readonly(load), read, toggleAllowDm };
}
