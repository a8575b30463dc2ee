// The one place that says which modal windows of the main view are open, in the order they were
// opened, the last on top. A modal opens here and closes here; the main layout shows each one
// while it is listed, and its target (the group of the group settings, the file of the media
// viewer) rides along. The kit's dialogs and menus stand above all of them and are not listed.
import { derived, readonly, type Readable } from 'svelte/store';
import type { ActiveMedia, ChannelPermsTarget, ChannelSettingsTarget } from './records';
import { accountWritable } from './stores';

// The tabs of the user's settings window.
export const settingsTabs = [
  'account',
  'profile',
  'privacy',
  'notifications',
  'audio',
  'appearance',
  'language',
  'developer',
  'feedback',
] as const;
export type SettingsTab = (typeof settingsTabs)[number];

export type OpenModal =
  | { kind: 'userMenu' }
  | { kind: 'settings'; tab: SettingsTab }
  | { kind: 'notes' }
  | { kind: 'assistant' }
  | { kind: 'addServer' }
  | { kind: 'explore' }
  | { kind: 'download' }
  | { kind: 'createGroup' }
  | { kind: 'e2eeStart' }
  | { kind: 'help' }
  | { kind: 'invite'; serverId: number }
  // Asks before joining by an invite that came from a link or the page address.
  | { kind: 'joinInvite'; code: string }
  | { kind: 'serverSettings' }
  | { kind: 'channelSettings'; target: ChannelSettingsTarget }
  | { kind: 'channelPermissions'; target: ChannelPermsTarget }
  | { kind: 'media'; media: ActiveMedia }
  | { kind: 'profile'; userId: number }
  | { kind: 'groupSettings'; groupId: number }
  | { kind: 'nickname'; userId: number };

export type ModalKind = OpenModal['kind'];

type ModalOf<K extends ModalKind> = Extract<OpenModal, { kind: K }>;

const open = accountWritable<readonly OpenModal[]>([]);

export const openModals: Readable<readonly OpenModal[]> = readonly(open);

// A modal of a kind already open takes its place on top, with the new target.
export function openModal(modal: OpenModal): void {
  open.update((list) => [...list.filter((m) => m.kind !== modal.kind), modal]);
}

export function closeModal(kind: ModalKind): void {
  open.update((list) => (list.some((m) => m.kind === kind) ? list.filter((m) => m.kind !== kind) : list));
}

export function modalOf<K extends ModalKind>(list: readonly OpenModal[], kind: K): ModalOf<K> | null {
  return (list.find((m) => m.kind === kind) as ModalOf<K> | undefined) ?? null;
}

// What each modal shows, or null while it is closed.
const targetOf = <K extends ModalKind, T>(kind: K, pick: (modal: ModalOf<K>) => T): Readable<T | null> =>
  derived(open, (list) => {
    const modal = modalOf(list, kind);
    return modal ? pick(modal) : null;
  });

export const activeMedia = targetOf('media', (m) => m.media);
export const profileTargetUserId = targetOf('profile', (m) => m.userId);
export const groupSettingsTargetId = targetOf('groupSettings', (m) => m.groupId);
export const nicknameEditorTargetId = targetOf('nickname', (m) => m.userId);
export const inviteTargetServerId = targetOf('invite', (m) => m.serverId);
export const joinInviteCode = targetOf('joinInvite', (m) => m.code);
export const channelSettingsTarget = targetOf('channelSettings', (m) => m.target);
export const channelPermsTarget = targetOf('channelPermissions', (m) => m.target);
// The tab the settings window opens on.
export const settingsStartTab = targetOf('settings', (m) => m.tab);

// Ids may come as text from a menu or a push.
export const openUserProfile = (userId: number | string): void =>
  openModal({ kind: 'profile', userId: Number(userId) });
export const closeUserProfile = (): void => closeModal('profile');
export const openGroupSettings = (groupId: number | string): void =>
  openModal({ kind: 'groupSettings', groupId: Number(groupId) });
export const openNicknameEditor = (userId: number | string): void =>
  openModal({ kind: 'nickname', userId: Number(userId) });
export const openMediaViewer = (media: ActiveMedia): void => openModal({ kind: 'media', media });
export const askToJoinInvite = (code: string): void => openModal({ kind: 'joinInvite', code });
export const openSettings = (tab: SettingsTab = 'account'): void => openModal({ kind: 'settings', tab });
