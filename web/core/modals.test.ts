import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  closeModal,
  groupSettingsTargetId,
  nicknameEditorTargetId,
  openGroupSettings,
  openModal,
  openModals,
  openNicknameEditor,
  openUserProfile,
  profileTargetUserId,
} from './modals';
import { resetAccountStores } from './stores';

beforeEach(() => resetAccountStores());

describe('open modals', () => {
  it('keep the order they opened in; a kind opened again moves on top with its new target', () => {
    openGroupSettings(7);
    openUserProfile(42);
    openGroupSettings(8);
    expect(get(openModals)).toEqual([
      { kind: 'profile', userId: 42 },
      { kind: 'groupSettings', groupId: 8 },
    ]);
    closeModal('profile');
    closeModal('explore');
    expect(get(openModals)).toEqual([{ kind: 'groupSettings', groupId: 8 }]);
  });

  it('give each modal its target, ids given as text as numbers', () => {
    openUserProfile('42');
    openGroupSettings('7');
    openNicknameEditor(3);
    expect([get(profileTargetUserId), get(groupSettingsTargetId), get(nicknameEditorTargetId)]).toEqual([42, 7, 3]);
    closeModal('profile');
    expect(get(profileTargetUserId)).toBeNull();
  });

  it('all close with the account', () => {
    openModal({ kind: 'explore' });
    resetAccountStores();
    expect(get(openModals)).toEqual([]);
  });
});
