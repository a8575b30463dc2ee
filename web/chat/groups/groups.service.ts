// Groups over the chat socket: creating, members, leaving, kicking, icon, name and deletion. The
// groups themselves are rows of `conversations`; this module keeps no state of its own. Every
// operation reports its own failure as a danger toast and answers null, false or no members.
import { get } from 'svelte/store';
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { idOf, isRecord, numberOf, textOrNull, type Payload } from '$core/api/payload';
import type { ChatAck } from '$core/api/protocol';
import type { GroupConversation, GroupMemberSummary, UserStatus } from '$core/records';
import { failureText, reportError } from '$core/report-error';
import { dropKeys, setIfChanged } from '$core/store-maps';
import { closeModal, groupSettingsTargetId } from '$core/modals';
import { activeChat, conversations, groupMembersByGroup, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { setUploadedPicture, uploadMedia } from '$core/api/media.service';
import { isGroupRow } from '../messaging/conversation-rows';
import { messaging } from '../messaging/messages.service';
import { forgetUnread } from '$core/unread';

// The client counts a group against this many members when it is created.
export const groupMemberCap = 20;
export const groupNameMaxLength = 50;

export interface GroupMember extends GroupMemberSummary {
  status: UserStatus | null;
}

export interface GroupMembers {
  members: GroupMember[];
  creatorId: number | null;
}

export interface GroupsDeps {
  link: ChatLink;
  uploadMedia: (file: File) => Promise<{ mediaId: number }>;
  refreshConversations: () => Promise<void>;
}

function memberOf(raw: Payload & { id: number }): GroupMember {
  return {
    id: raw.id,
    username: textOrNull(raw.username) ?? '',
    display_name: textOrNull(raw.display_name),
    avatar_url: textOrNull(raw.avatar_url),
    status: (textOrNull(raw.status) as UserStatus | null) ?? null,
  };
}

const membersIn = (ack: ChatAck<'group:members'>): GroupMember[] =>
  Array.isArray(ack?.members)
    ? ack.members.filter((m): m is Payload & { id: number } => isRecord(m) && numberOf(m.id) !== null).map(memberOf)
    : [];

// The reduced list that rows, mentions and the header read.
function keepMembers(groupId: number, members: readonly GroupMember[]): void {
  groupMembersByGroup.update((map) => ({
    ...map,
    [groupId]: members.map(({ id, username, display_name, avatar_url }) => ({
      id,
      username,
      display_name,
      avatar_url,
    })),
  }));
}

// Changes a group's row in place of the old one, only when the row is listed.
export function patchGroupRow(groupId: number, change: Partial<GroupConversation>): void {
  setIfChanged(conversations, (rows) =>
    rows.some(isGroupRow(groupId))
      ? rows.map((row) => (isGroupRow(groupId)(row) ? ({ ...row, ...change } as GroupConversation) : row))
      : rows,
  );
}

// The group is gone for this user: its row, its unread state and an open chat or settings of it.
export function dropGroup(groupId: number): void {
  setIfChanged(conversations, (rows) =>
    rows.some(isGroupRow(groupId)) ? rows.filter((row) => !isGroupRow(groupId)(row)) : rows,
  );
  const open = get(activeChat);
  if (open?.kind === 'group' && open.groupId === groupId) activeChat.set(null);
  if (get(groupSettingsTargetId) === groupId) closeModal('groupSettings');
  forgetUnread([{ chat: `group:${groupId}` }]);
  dropKeys(groupMembersByGroup, [groupId]);
}

export function createGroups(deps: GroupsDeps) {
  const { link } = deps;

  async function createGroup(name: string, memberIds: readonly number[]): Promise<number | null> {
    const answer = await link.request(
      'group:create',
      { name: name.trim(), memberIds: [...memberIds] },
      'toasts.groupCreateFailed',
    );
    if (!answer.ok) return null;
    const groupId = idOf(answer.ack?.groupId);
    if (groupId === null) {
      reportError(null, 'toasts.groupCreateFailed');
      return null;
    }
    toasts.push({ kind: 'success', message: translate('toasts.groupCreated') });
    void deps.refreshConversations();
    return groupId;
  }

  // Also keeps the reduced list in `groupMembersByGroup`, which rows, mentions and the header read.
  async function loadGroupMembers(groupId: number): Promise<GroupMembers> {
    let ack: ChatAck<'group:members'>;
    try {
      ack = await link.emitAck('group:members', groupId);
    } catch (error) {
      // A refusal is the service's to explain; a lost request stays quiet.
      if (error instanceof AckError && !(error instanceof AckTimeoutError)) {
        reportError(error, 'toasts.membersLoadFailed');
      } else {
        console.warn('[groups] members load failed:', error);
      }
      return { members: [], creatorId: null };
    }
    const members = membersIn(ack);
    keepMembers(groupId, members);
    const creator = Number(ack?.creatorId);
    return { members, creatorId: ack?.creatorId == null || !Number.isFinite(creator) ? null : creator };
  }

  // On a reconnection: every member list loaded so far, again, since the joins and departures
  // pushed while the chat socket was down never arrived. A failed reload keeps the list it had.
  async function reloadLoadedGroupMembers(): Promise<void> {
    const loaded = Object.keys(get(groupMembersByGroup)).map(Number);
    await Promise.all(
      loaded.map(async (groupId) => {
        try {
          const members = membersIn(await link.emitAck('group:members', groupId));
          if (groupId in get(groupMembersByGroup)) keepMembers(groupId, members);
        } catch (error) {
          console.warn('[groups] members reload failed:', failureText(error));
        }
      }),
    );
  }

  async function leaveGroup(groupId: number): Promise<boolean> {
    const answer = await link.request('group:leave', groupId, 'toasts.groupLeaveFailed');
    if (answer.ok) dropGroup(groupId);
    return answer.ok;
  }

  async function kickGroupMember(groupId: number, userId: number): Promise<boolean> {
    return (await link.request('group:kick', { groupId, userId }, 'toasts.removeFailed')).ok;
  }

  function updateGroupIcon(groupId: number, file: File): Promise<boolean> {
    return setUploadedPicture(link, {
      upload: () => deps.uploadMedia(file),
      event: 'group:updateIcon',
      payload: (mediaId) => ({ groupId, mediaId }),
      field: 'iconUrl',
      fallbackKey: 'toasts.groupIconUpdateFailed',
      apply: (url) => patchGroupRow(groupId, { icon_url: url }),
    });
  }

  async function removeGroupIcon(groupId: number): Promise<boolean> {
    const answer = await link.request('group:deleteIcon', groupId, 'toasts.groupIconRemoveFailed');
    if (answer.ok) patchGroupRow(groupId, { icon_url: null });
    return answer.ok;
  }

  async function renameGroup(groupId: number, name: string): Promise<boolean> {
    const answer = await link.request('group:updateName', { groupId, name }, 'toasts.groupRenameFailed');
    if (!answer.ok) return false;
    if (typeof answer.ack?.name === 'string') patchGroupRow(groupId, { name: answer.ack.name });
    return true;
  }

  async function addGroupMembers(groupId: number, memberIds: readonly number[]): Promise<boolean> {
    const payload = { groupId, memberIds: [...memberIds] };
    return (await link.request('group:addMembers', payload, 'toasts.memberAddFailed')).ok;
  }

  async function deleteGroup(groupId: number): Promise<boolean> {
    const answer = await link.request('group:delete', groupId, 'toasts.groupDeleteFailed');
    if (answer.ok) dropGroup(groupId);
    return answer.ok;
  }

  return {
    createGroup,
    loadGroupMembers,
    reloadLoadedGroupMembers,
    leaveGroup,
    kickGroupMember,
    updateGroupIcon,
    removeGroupIcon,
    renameGroup,
    addGroupMembers,
    deleteGroup,
  };
}

export type Groups = ReturnType<typeof createGroups>;

export const groupService: Groups = createGroups({
  link: chatLink,
  uploadMedia: (file) => uploadMedia(file),
  refreshConversations: () => messaging.refreshConversations(),
});
