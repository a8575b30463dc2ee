// What the server settings window works out from its lists: which tabs it shows, which members
// a search finds, and how moving or deleting a role changes the lists.
import type { ServerMember } from '$core/records';
import type { Role } from '../../permissions';

export type SettingsTab = 'overview' | 'members' | 'roles' | 'webhooks' | 'discovery';

export const newRoleColor = '#ff6b2b';
export const nameMaxLength = 100;

// Webhooks for whoever may manage them (the owner among them), the listing for the owner alone.
export function settingsTabs(owner: boolean, managesWebhooks: boolean): SettingsTab[] {
  const tabs: SettingsTab[] = ['overview', 'members', 'roles'];
  if (owner || managesWebhooks) tabs.push('webhooks');
  if (owner) tabs.push('discovery');
  return tabs;
}

export function membersMatching(members: readonly ServerMember[], search: string): ServerMember[] {
  const needle = search.trim().toLowerCase();
  return members.filter((m) => `${m.username} ${m.display_name ?? ''}`.toLowerCase().includes(needle));
}

// The ids of every role but the default one, lowest first, after the role swapped places with
// its neighbour above ("up") or below ("down"); null when it is at that end already.
export function movedRoleIds(roles: readonly Role[], roleId: number, direction: 'up' | 'down'): number[] | null {
  const ranked = roles.filter((r) => !r.is_everyone).sort((a, b) => a.position - b.position);
  const at = ranked.findIndex((r) => r.id === roleId);
  const to = direction === 'up' ? at + 1 : at - 1;
  if (at < 0 || to < 0 || to >= ranked.length) return null;
  [ranked[at], ranked[to]] = [ranked[to], ranked[at]];
  return ranked.map((r) => r.id);
}

export function withoutRole(members: readonly ServerMember[], roleId: number): ServerMember[] {
  return members.map((m) => (m.roles.includes(roleId) ? { ...m, roles: m.roles.filter((r) => r !== roleId) } : m));
}

export function withRoleHeld(
  members: readonly ServerMember[],
  userId: number,
  roleId: number,
  held: boolean,
): ServerMember[] {
  return members.map((m) => {
    if (m.id !== userId || m.roles.includes(roleId) === held) return m;
    return { ...m, roles: held ? [...m.roles, roleId] : m.roles.filter((r) => r !== roleId) };
  });
}
