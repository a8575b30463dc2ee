// The friend's part of a conversation row's menu: app hands it to the conversation list, which
// knows no friends service.
import { openNicknameEditor } from '$core/modals';
import { translate } from '../../i18n';
import type { ContextMenuEntry } from '$kit/context-menu/context-menus';
import { confirmRemoveFriend } from './friend-removal';

export function friendMenuItems(friendId: number): ContextMenuEntry[] {
  return [
    { label: translate('contextMenu.setNickname'), onClick: () => openNicknameEditor(friendId) },
    { label: translate('contextMenu.removeFriend'), danger: true, onClick: () => confirmRemoveFriend(friendId) },
  ];
}
