// The right-click menus of the conversation list's rows.
import { get } from 'svelte/store';
import { callBusy, dmCall } from '../../../calls';
import { messaging } from '../../messaging/messages.service';
import type { DmConversation, FriendRow, GroupConversation } from '$core/records';
import { openGroupSettings, openUserProfile } from '$core/modals';
import { translate } from '../../../i18n';
import type { ContextMenuItem } from '$kit/context-menu/context-menus';
import { openReport } from '../../../reports';
import { groupExit, isGroupCreator } from '../conversation-actions';

// The friend's own items (a nickname, removal), handed down by app from the users area.
export type FriendItems = (friendId: number) => ContextMenuItem[];

// A call goes only to a friend who is online, while no call runs or rings.
export function dmRowMenu(row: DmConversation, friend: FriendRow | null, friendItems: FriendItems): ContextMenuItem[] {
  const partnerId = row.other_user_id;
  const isFriend = friend !== null;
  const items: ContextMenuItem[] = [
    { label: translate('contextMenu.openChat'), onClick: () => messaging.openDM(partnerId) },
    {
      label: translate('contextMenu.startCall'),
      disabled: get(callBusy) || !friend?.online,
      onClick: () => void dmCall.initiateCall(partnerId, row.display_name || row.username, row.avatar_url),
    },
    { label: translate('contextMenu.viewProfile'), onClick: () => openUserProfile(partnerId) },
    { label: translate('contextMenu.closeChat'), onClick: messaging.closeChat },
    { label: translate('dms.removeChat'), danger: true, onClick: () => messaging.closeDMConversation(partnerId) },
  ];
  if (isFriend) items.push({ separator: true }, ...friendItems(partnerId));
  return items;
}

export function groupRowMenu(row: GroupConversation, userId: number | null | undefined): ContextMenuItem[] {
  const exit = groupExit(row, userId);
  const isCreator = isGroupCreator(row, userId);
  return [
    { label: translate('contextMenu.openChat'), onClick: () => messaging.openGroup(row.id) },
    { label: translate('dms.groupSettings'), onClick: () => openGroupSettings(row.id) },
    { label: translate('contextMenu.closeChat'), onClick: messaging.closeChat },
    { separator: true },
    ...(isCreator
      ? []
      : [
          {
            label: translate('reports.reportGroup'),
            danger: true,
            onClick: () => openReport({ targetType: 'group', targetId: Number(row.id), subjectLabel: row.name }),
          },
        ]),
    { label: translate(exit.labelKey), danger: true, onClick: exit.run },
  ];
}
