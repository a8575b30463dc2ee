// The privacy tab's account settings: read from the service when the window opens, each switch
// sent on its own. The tab shows what the service stored: a failed change puts the switch back,
// and a failed read says so instead of showing defaults that may not be the stored values.
import { get, readonly, writable } from 'svelte/store';
import type { Users, UserSettings } from '../users/users.service';

export type PrivacyLoad = 'loading' | 'loaded' | 'failed';

export const defaultUserSettings: UserSettings = { allow_dm_without_friend: false };

export function createPrivacySettings(users: Pick<Users, 'getUserSettings' | 'updateUserSettings'>) {
  const settings = writable<UserSettings>(defaultUserSettings);
  const load = writable<PrivacyLoad>('loading');

  async function read(): Promise<void> {
    load.set('loading');
    const stored = await users.getUserSettings();
    if (stored === null) return load.set('failed');
    settings.set({ ...defaultUserSettings, ...stored });
    load.set('loaded');
  }

  async function toggleAllowDm(): Promise<void> {
    const next = !get(settings).allow_dm_without_friend;
    settings.update((s) => ({ ...s, allow_dm_without_friend: next }));
    const stored = await users.updateUserSettings({ allow_dm_without_friend: next });
    if (!stored) settings.update((s) => ({ ...s, allow_dm_without_friend: !next }));
  }

  return { settings: readonly(settings), load: readonly(load), read, toggleAllowDm };
}
