// The chat service's pushes about groups, applied to `conversations` and to the loaded member
// lists of `groupMembersByGroup`.
import { get } from 'svelte/store';
import { idOf } from '$core/api/payload';
import { bindChatPushes, type ChatPushes, type PushSocket } from '$core/api/protocol';
import type { GroupConversation } from '$core/records';
import { setIfChanged, withoutId } from '$core/store-maps';
import { conversations, groupMembersByGroup, toasts, user } from '$core/stores';
import { translate } from '../../i18n';
import { dropGroup, patchGroupRow } from './groups.service';

// Someone else is out of a group: a loaded member list of it follows.
function dropMember(groupId: number, userId: number): void {
  setIfChanged(groupMembersByGroup, (map) => {
    const list = map[groupId];
    const rest = list && withoutId(list, userId);
    return rest && rest !== list ? { ...map, [groupId]: rest } : map;
  });
}

// Who a member push is about, when it names a group and a user.
function memberChange(p: ChatPushes['group:member_left']): { groupId: number; userId: number; mine: boolean } | null {
  const groupId = idOf(p.groupId);
  const userId = idOf(p.userId);
  if (groupId === null || userId === null) return null;
  return { groupId, userId, mine: userId === get(user)?.id };
}

export function bindGroupEvents(socket: PushSocket, now: () => Date = () => new Date()): () => void {
  return bindChatPushes(socket, {
    'group:created': (p) => {
      const id = idOf(p.id);
      if (id === null) return;
      const rows = get(conversations);
      if (rows.some((c) => c.type === 'group' && c.id === id)) return;
      const row: GroupConversation = {
        id,
        type: 'group',
        name: typeof p.name === 'string' ? p.name : '',
        creator_id: Number(p.creator_id),
        icon_url: null,
        created_at: now().toISOString(),
        last_message_at: null,
      };
      conversations.set([row, ...rows]);
    },
    'group:updated': (p) => {
      const id = idOf(p.groupId);
      if (id === null) return;
      const change: Partial<GroupConversation> = {};
      if (typeof p.name === 'string') change.name = p.name;
      if (Object.hasOwn(p, 'icon_url') && (typeof p.icon_url === 'string' || p.icon_url === null)) {
        change.icon_url = p.icon_url;
      }
      if (Object.keys(change).length > 0) patchGroupRow(id, change);
    },
    // The service also sends this to every member when a group is deleted.
    'group:member_kicked': (p) => {
      const change = memberChange(p);
      if (!change) return;
      if (!change.mine) return dropMember(change.groupId, change.userId);
      dropGroup(change.groupId);
      toasts.push({ kind: 'warning', message: translate('toasts.removedFromGroup') });
    },
    // About the signed-in user, it comes from another device of theirs that left or deleted the
    // group: the row goes without a notice.
    'group:member_left': (p) => {
      const change = memberChange(p);
      if (!change) return;
      if (change.mine) dropGroup(change.groupId);
      else dropMember(change.groupId, change.userId);
    },
  });
}
