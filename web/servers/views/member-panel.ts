// What the member panel shows: a server's members in their sections, who may remove whom, and
// the right-click menu of a member row.
import { get } from 'svelte/store';
import { callBusy, dmCall } from '../../calls';
import { messaging } from '../../chat';
import type { ServerMember } from '$core/records';
import { openNicknameEditor, openUserProfile } from '$core/modals';
import { translate } from '../../i18n';
import type { ContextMenuItem } from '$kit/context-menu/context-menus';
import { confirmDialog, promptDialog } from '$kit/dialogs/dialogs';
import { memberService } from '../members.service';

export type MemberSectionId = 'owners' | 'admins' | 'online' | 'offline';

export interface MemberSection {
  id: MemberSectionId;
  members: ServerMember[];
}

const nameOf = (m: Pick<ServerMember, 'display_name' | 'username'>): string => m.display_name || m.username;

// Owners, admins, then everyone else by whether they are online; each by name; empty ones left out.
export function memberSections(members: readonly ServerMember[]): MemberSection[] {
  const sectionOf = (m: ServerMember): MemberSectionId =>
    m.role === 'owner' ? 'owners' : m.role === 'admin' ? 'admins' : m.online ? 'online' : 'offline';
  const order: MemberSectionId[] = ['owners', 'admins', 'online', 'offline'];
  return order
    .map((id) => ({
      id,
      members: members.filter((m) => sectionOf(m) === id).sort((a, b) => nameOf(a).localeCompare(nameOf(b))),
    }))
    .filter((s) => s.members.length > 0);
}

// Moderation follows the roles in the member list, not permission bits: the owner and admins
// may remove anyone but the owner. Someone missing from the list counts as a member.
export function canModerate(members: readonly ServerMember[], selfId: number, target: ServerMember): boolean {
  const selfRole = members.find((m) => m.id === selfId)?.role ?? 'member';
  return (selfRole === 'owner' || selfRole === 'admin') && target.role !== 'owner';
}

export interface MemberMenuTarget {
  id: number;
  name: string;
  avatar: string | null;
  isSelf: boolean;
  isFriend: boolean;
}

export function memberMenu(target: MemberMenuTarget, moderation: { serverId: number } | null): ContextMenuItem[] {
  const items: ContextMenuItem[] = [
    { label: translate('contextMenu.viewProfile'), onClick: () => openUserProfile(target.id) },
  ];
  if (target.isSelf) return items;
  items.push(
    { label: translate('contextMenu.message'), onClick: () => messaging.openDM(target.id) },
    {
      label: translate('contextMenu.startCall'),
      disabled: get(callBusy),
      onClick: () => void dmCall.initiateCall(target.id, target.name, target.avatar),
    },
  );
  if (target.isFriend) {
    items.push({ label: translate('contextMenu.setNickname'), onClick: () => openNicknameEditor(target.id) });
  }
  if (moderation) {
    const { serverId } = moderation;
    items.push(
      { separator: true },
      { label: translate('contextMenu.kickMember'), danger: true, onClick: () => kickAsked(serverId, target) },
      { label: translate('contextMenu.banMember'), danger: true, onClick: () => banAsked(serverId, target) },
    );
  }
  return items;
}

type RemovalTarget = Pick<MemberMenuTarget, 'id' | 'name'>;

// Asked first; whether the member was removed. The member panel and the server settings ask alike.
export async function kickAsked(serverId: number, target: RemovalTarget): Promise<boolean> {
  const label = translate('contextMenu.kickMember');
  const message = translate('serverSettings.kickConfirm', { name: target.name });
  if (!(await confirmDialog({ title: label, message, confirmLabel: label, variant: 'danger' }))) return false;
  return memberService.kickMember(serverId, target.id);
}

// One question that takes the reason too; an empty reason is a reason, only cancelling stops the ban.
export async function banAsked(serverId: number, target: RemovalTarget): Promise<boolean> {
  const label = translate('contextMenu.banMember');
  const reason = await promptDialog({
    title: label,
    message: translate('serverSettings.banConfirm', { name: target.name }),
    placeholder: translate('serverSettings.banReason'),
    confirmLabel: label,
    variant: 'danger',
  });
  return reason !== null && memberService.banMember(serverId, target.id, reason);
}
