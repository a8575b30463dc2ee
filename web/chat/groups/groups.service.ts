// Groups over the chat socket: creating, members, leaving, kicking, icon, name and deletion. The
// groups themselves are rows of `conversations`; this module keeps no state of its own. Every
// operation reports its own failure as a danger toast and answers null, false or no members.
import { get } from 'svelte/store';
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import { emitAck as chatEmitAck } from '$core/api/sockets';
import type { GroupConversation, GroupMemberSummary, UserStatus } from '$core/records';
import {
  activeChat,
  conversations,
  firstUnreadByChat,
  groupMembersByGroup,
  groupSettingsTargetId,
  toasts,
  unreadByChat,
} from '$core/stores';
import { translate } from '../../i18n';
import { uploadMedia as chatUploadMedia } from '../media/media.service';
import { refreshConversations as chatRefreshConversations } from '../messaging/messages.service';
import { reportError } from '$core/report-error';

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
  emitAck: typeof chatEmitAck;
  uploadMedia: (file: File) => Promise<{ mediaId: number }>;
  refreshConversations: () => Promise<void>;
}

type Payload = Record<string, unknown>;

function isMember(value: unknown): value is Payload & { id: number } {
  return typeof value === 'object' && value !== null && Number.isFinite((value as Payload).id);
}

function memberOf(raw: Payload & { id: number }): GroupMember {
  const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
  return {
    id: raw.id,
    username: text(raw.username) ?? '',
    display_name: text(raw.display_name),
    avatar_url: text(raw.avatar_url),
    status: (text(raw.status) as UserStatus | null) ?? null,
  };
}

const isGroupRow = (groupId: number) => (row: { type: string; id: number }) =>
  row.type === 'group' && row.id === groupId;

function withoutKey<T>(map: Readonly<Record<string, T>>, key: string): Readonly<Record<string, T>> {
  if (!(key in map)) return map;
  const { [key]: _dropped, ...rest } = map;
  return rest;
}

// Changes a group's row in place of the old one, only when the row is listed.
export function patchGroupRow(groupId: number, change: Partial<GroupConversation>): void {
  const rows = get(conversations);
  if (!rows.some(isGroupRow(groupId))) return;
  conversations.set(rows.map((row) => (isGroupRow(groupId)(row) ? { ...row, ...change } : row)) as typeof rows);
}

// The group is gone for this user: its row, its unread marks and an open chat or settings of it.
export function dropGroup(groupId: number): void {
  const rows = get(conversations);
  if (rows.some(isGroupRow(groupId))) conversations.set(rows.filter((row) => !isGroupRow(groupId)(row)));
  const open = get(activeChat);
  if (open?.kind === 'group' && open.groupId === groupId) activeChat.set(null);
  if (get(groupSettingsTargetId) === groupId) groupSettingsTargetId.set(null);
  const key = `group:${groupId}`;
  const unread = get(unreadByChat);
  if (key in unread) unreadByChat.set(withoutKey(unread, key));
  const first = get(firstUnreadByChat);
  if (key in first) firstUnreadByChat.set(withoutKey(first, key));
  const members = get(groupMembersByGroup);
  if (groupId in members) {
    const { [groupId]: _gone, ...rest } = members;
    groupMembersByGroup.set(rest);
  }
}

export function createGroups(deps: GroupsDeps) {
  // True when the service accepted; a refusal or a lost request becomes the toast.
  async function request<T = unknown>(
    event: string,
    payload: unknown,
    fallbackKey: string,
  ): Promise<{ ok: true; ack: T | undefined } | { ok: false }> {
    try {
      return { ok: true, ack: await deps.emitAck<T>(event, payload) };
    } catch (error) {
      reportError(error, fallbackKey);
      return { ok: false };
    }
  }

  async function createGroup(name: string, memberIds: readonly number[]): Promise<number | null> {
    const answer = await request<{ groupId?: unknown }>(
      'group:create',
      { name: name.trim(), memberIds: [...memberIds] },
      'toasts.groupCreateFailed',
    );
    if (!answer.ok) return null;
    const groupId = Number(answer.ack?.groupId);
    if (!Number.isFinite(groupId) || groupId <= 0) {
      reportError(null, 'toasts.groupCreateFailed');
      return null;
    }
    toasts.push({ kind: 'success', message: translate('toasts.groupCreated') });
    void deps.refreshConversations();
    return groupId;
  }

  // Also keeps the reduced list in `groupMembersByGroup`, which rows, mentions and the header read.
  async function loadGroupMembers(groupId: number): Promise<GroupMembers> {
    let ack: { members?: unknown; creatorId?: unknown } | undefined;
    try {
      ack = await deps.emitAck('group:members', groupId);
    } catch (error) {
      // A refusal is the service's to explain; a lost request stays quiet.
      if (error instanceof AckError && !(error instanceof AckTimeoutError)) {
        reportError(error, 'toasts.membersLoadFailed');
      } else {
        console.warn('[groups] members load failed:', error);
      }
      return { members: [], creatorId: null };
    }
    const members = Array.isArray(ack?.members) ? ack.members.filter(isMember).map(memberOf) : [];
    const creator = Number(ack?.creatorId);
    groupMembersByGroup.update((map) => ({
      ...map,
      [groupId]: members.map(({ id, username, display_name, avatar_url }) => ({
        id,
        username,
        display_name,
        avatar_url,
      })),
    }));
    return { members, creatorId: ack?.creatorId == null || !Number.isFinite(creator) ? null : creator };
  }

  async function leaveGroup(groupId: number): Promise<boolean> {
    const answer = await request('group:leave', groupId, 'toasts.groupLeaveFailed');
    if (answer.ok) dropGroup(groupId);
    return answer.ok;
  }

  async function kickGroupMember(groupId: number, userId: number): Promise<boolean> {
    return (await request('group:kick', { groupId, userId }, 'toasts.removeFailed')).ok;
  }

  async function updateGroupIcon(groupId: number, file: File): Promise<boolean> {
    let mediaId: number;
    try {
      ({ mediaId } = await deps.uploadMedia(file));
    } catch (error) {
      reportError(error, 'toasts.groupIconUpdateFailed');
      return false;
    }
    const answer = await request<{ iconUrl?: unknown }>(
      'group:updateIcon',
      { groupId, mediaId },
      'toasts.groupIconUpdateFailed',
    );
    if (!answer.ok) return false;
    if (typeof answer.ack?.iconUrl === 'string') patchGroupRow(groupId, { icon_url: answer.ack.iconUrl });
    return true;
  }

  async function removeGroupIcon(groupId: number): Promise<boolean> {
    const answer = await request('group:deleteIcon', groupId, 'toasts.groupIconRemoveFailed');
    if (answer.ok) patchGroupRow(groupId, { icon_url: null });
    return answer.ok;
  }

  async function renameGroup(groupId: number, name: string): Promise<boolean> {
    const answer = await request<{ name?: unknown }>('group:updateName', { groupId, name }, 'toasts.groupRenameFailed');
    if (!answer.ok) return false;
    if (typeof answer.ack?.name === 'string') patchGroupRow(groupId, { name: answer.ack.name });
    return true;
  }

  async function addGroupMembers(groupId: number, memberIds: readonly number[]): Promise<boolean> {
    return (await request('group:addMembers', { groupId, memberIds: [...memberIds] }, 'toasts.memberAddFailed')).ok;
  }

  async function deleteGroup(groupId: number): Promise<boolean> {
    const answer = await request('group:delete', groupId, 'toasts.groupDeleteFailed');
    if (answer.ok) dropGroup(groupId);
    return answer.ok;
  }

  return {
    createGroup,
    loadGroupMembers,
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

export const groups: Groups = createGroups({
  emitAck: chatEmitAck,
  uploadMedia: (file) => chatUploadMedia(file),
  refreshConversations: () => chatRefreshConversations(),
});

export const {
  createGroup,
  loadGroupMembers,
  leaveGroup,
  kickGroupMember,
  updateGroupIcon,
  removeGroupIcon,
  renameGroup,
  addGroupMembers,
  deleteGroup,
} = groups;
