// The signed-in user's own status, custom status, profile, pictures and settings. A change lands
// in `user` only once the service has acknowledged it; a failure shows the service's text, else
// the fallback.
import { get } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord } from '$core/api/payload';
import { failureText } from '$core/report-error';
import type { User } from '$core/records';
import { user } from '$core/stores';
import { cutToLength } from '$core/text-length';
import { setUploadedPicture, uploadMedia } from '$core/api/media.service';
import { spreadProfileChange, type ProfileChange } from './user-fanout';

export const chosenStatuses = ['online', 'idle', 'dnd', 'invisible'] as const;
export type ChosenStatus = (typeof chosenStatuses)[number];

export const customStatusMaxLength = 60;

export function isChosenStatus(value: unknown): value is ChosenStatus {
  return (chosenStatuses as readonly unknown[]).includes(value);
}

export function cutCustomStatus(text: string | null | undefined): string {
  return cutToLength(text, customStatusMaxLength);
}

// The account's settings kept by the service.
export interface UserSettings {
  allow_dm_without_friend: boolean;
}

export type ProfileFields = { display_name?: string; about?: string };

export interface UsersDeps {
  link: ChatLink;
  uploadMedia: (file: File) => Promise<{ mediaId: number }>;
}

function settingsIn(value: unknown): Partial<UserSettings> | null {
  if (!isRecord(value)) return null;
  const allow = value.allow_dm_without_friend;
  return typeof allow === 'boolean' ? { allow_dm_without_friend: allow } : {};
}

export function createUsers({ link, uploadMedia }: UsersDeps) {
  // Applied to the account that asked: an answer arriving after a sign-out changes nobody.
  function patchOwn(userId: number, change: Partial<User>): void {
    user.update((current) => (current && current.id === userId ? { ...current, ...change } : current));
  }

  // The service tells this user's other clients, not the one that asked: the lists that show
  // this user here (server and group members, the rows of this user's messages) change too.
  function patchOwnProfile(userId: number, change: ProfileChange): void {
    patchOwn(userId, change);
    if (get(user)?.id === userId) spreadProfileChange(userId, change);
  }

  async function setStatus(status: ChosenStatus): Promise<void> {
    const userId = get(user)?.id;
    const { ok } = await link.request('user:updateStatus', { status }, 'toasts.statusUpdateFailed');
    if (ok && userId !== undefined) patchOwn(userId, { status });
  }

  async function setCustomStatus(text: string | null | undefined): Promise<void> {
    const userId = get(user)?.id;
    const customStatus = cutCustomStatus(text);
    const { ok } = await link.request(
      'user:updateStatus',
      { custom_status: customStatus },
      'toasts.customStatusUpdateFailed',
    );
    if (ok && userId !== undefined) patchOwn(userId, { custom_status: customStatus });
  }

  async function updateProfile(fields: ProfileFields): Promise<boolean> {
    const userId = get(user)?.id;
    const { ok } = await link.request('user:updateProfile', fields, 'toasts.profileUpdateFailed');
    if (ok && userId !== undefined) patchOwnProfile(userId, fields);
    return ok;
  }

  // Silent on failure: the caller decides what a missing answer means.
  async function getUserSettings(): Promise<Partial<UserSettings> | null> {
    try {
      return settingsIn((await link.emitAck('user:settings:get', undefined))?.settings);
    } catch (error) {
      console.warn('[users] settings:get failed:', failureText(error));
      return null;
    }
  }

  async function updateUserSettings(fields: Partial<UserSettings>): Promise<boolean> {
    const { ok } = await link.request('user:settings:update', fields, 'toasts.settingUpdateFailed');
    return ok;
  }

  function setPicture(
    file: File,
    event: 'user:updateAvatar' | 'user:updateBanner',
    field: 'avatar_url' | 'banner_url',
    fallbackKey: string,
  ): Promise<boolean> {
    const userId = get(user)?.id;
    return setUploadedPicture(link, {
      upload: () => uploadMedia(file),
      event,
      payload: (mediaId) => mediaId,
      field,
      fallbackKey,
      apply: (url) => {
        if (userId !== undefined) patchOwnProfile(userId, { [field]: url });
      },
    });
  }

  const updateAvatar = (file: File): Promise<boolean> =>
    setPicture(file, 'user:updateAvatar', 'avatar_url', 'toasts.avatarUploadFailed');
  const updateBanner = (file: File): Promise<boolean> =>
    setPicture(file, 'user:updateBanner', 'banner_url', 'toasts.bannerUploadFailed');

  return {
    setStatus,
    setCustomStatus,
    updateProfile,
    getUserSettings,
    updateUserSettings,
    updateAvatar,
    updateBanner,
  };
}

export type Users = ReturnType<typeof createUsers>;

export const userService: Users = createUsers({ link: chatLink, uploadMedia: (file) => uploadMedia(file) });
