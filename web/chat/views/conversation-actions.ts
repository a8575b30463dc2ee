// What both the conversation list and a chat's header do to a conversation: leave a group, or
// delete it for its creator, each asked first.
import type { GroupConversation } from '$core/records';
import { translate } from '../../i18n';
import { confirmDialog } from '$kit/dialogs/dialogs';
import { groupService } from '../groups/groups.service';

// A danger confirmation titled and confirmed by the action's own label, asking it as a question.
export async function confirmAction(labelKey: string): Promise<boolean> {
  const label = translate(labelKey);
  return confirmDialog({ title: label, message: `${label}?`, confirmLabel: label, variant: 'danger' });
}

export function isGroupCreator(row: GroupConversation, userId: number | null | undefined): boolean {
  return userId !== null && userId !== undefined && Number(row.creator_id) === Number(userId);
}

export interface GroupExit {
  labelKey: 'dms.deleteGroup' | 'dms.leaveGroup';
  run: () => Promise<void>;
}

export function groupExit(row: GroupConversation, userId: number | null | undefined): GroupExit {
  const creator = isGroupCreator(row, userId);
  const labelKey = creator ? 'dms.deleteGroup' : 'dms.leaveGroup';
  const act = creator ? groupService.deleteGroup : groupService.leaveGroup;
  return {
    labelKey,
    run: async () => {
      if (await confirmAction(labelKey)) await act(row.id);
    },
  };
}
