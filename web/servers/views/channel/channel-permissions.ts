// What the channel permission editor shows of its three lists: whom it edits (roles highest
// first, members with an override of their own), whom the member picker finds, and the list of
// overrides once a change is saved.
import type { ServerMember } from '$core/records';
import { parseMask, permissionDefs, type PermissionOverwrite, type Role } from '../../permissions';

export type OverrideTarget = { type: PermissionOverwrite['target_type']; id: number };

// Every permission but Administrator, which no channel gives.
export const offeredPermissions = permissionDefs.filter((d) => !d.isAdmin);
export const pickerLimit = 40;

export const rolesByRank = (roles: readonly Role[]): Role[] => [...roles].sort((a, b) => b.position - a.position);

export function defaultTarget(roles: readonly Role[]): OverrideTarget | null {
  const role = roles.find((r) => r.is_everyone) ?? roles[0];
  return role ? { type: 'role', id: role.id } : null;
}

export function overrideOf(
  overrides: readonly PermissionOverwrite[],
  target: OverrideTarget | null,
): PermissionOverwrite | null {
  if (!target) return null;
  return overrides.find((o) => o.target_type === target.type && o.target_id === target.id) ?? null;
}

export const memberLabel = (member: ServerMember | undefined, id: number): string =>
  member?.display_name || member?.username || `#${id}`;

// The members with an override here, in the member list's order.
export function memberTargets(
  members: readonly ServerMember[],
  overrides: readonly PermissionOverwrite[],
): ServerMember[] {
  return members.filter((m) => overrideOf(overrides, { type: 'member', id: m.id }) !== null);
}

export function pickerResults(
  members: readonly ServerMember[],
  overrides: readonly PermissionOverwrite[],
  search: string,
): ServerMember[] {
  const needle = search.trim().toLowerCase();
  return members
    .filter((m) => overrideOf(overrides, { type: 'member', id: m.id }) === null)
    .filter(
      (m) =>
        needle === '' ||
        (m.display_name || m.username).toLowerCase().includes(needle) ||
        m.username.toLowerCase().includes(needle),
    )
    .slice(0, pickerLimit);
}

const isZero = (mask: string): boolean => (parseMask(mask) ?? 0n) === 0n;

// The list after a saved change: the target's override replaced, or gone when it allows and
// denies nothing.
export function withSavedOverride(
  overrides: readonly PermissionOverwrite[],
  target: OverrideTarget,
  masks: { allow: string; deny: string },
): PermissionOverwrite[] {
  const isTarget = (o: PermissionOverwrite): boolean => o.target_type === target.type && o.target_id === target.id;
  if (isZero(masks.allow) && isZero(masks.deny)) return overrides.filter((o) => !isTarget(o));
  const saved: PermissionOverwrite = { target_type: target.type, target_id: target.id, ...masks };
  return overrides.some(isTarget) ? overrides.map((o) => (isTarget(o) ? saved : o)) : [...overrides, saved];
}
