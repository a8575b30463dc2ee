// The client's reading of permission masks. A mask is a signed integer of any width carried as
// decimal text; bitwise operations act on its two's-complement form, so "-1" has every bit set.
// The service computes and enforces permissions: these checks only decide which controls show.
import type { Server } from '$core/records';

export const permissionKeys = [
  'administrator',
  'manageServer',
  'manageRoles',
  'manageChannels',
  'kickMembers',
  'banMembers',
  'createInvite',
  'sendMessages',
  'manageMessages',
  'readMessageHistory',
  'manageWebhooks',
  'viewChannel',
  'connect',
  'speak',
  'muteMembers',
  'moveMembers',
  'mentionEveryone',
  'manageChannelPermissions',
] as const;

export type PermissionKey = (typeof permissionKeys)[number];

export interface PermissionDef {
  readonly key: PermissionKey;
  // The bit's value as decimal text.
  readonly bit: string;
  readonly isAdmin: boolean;
}

// In display order; the bit number is the position in the list.
export const permissionDefs: readonly PermissionDef[] = permissionKeys.map((key, index) => ({
  key,
  bit: (1n << BigInt(index)).toString(),
  isAdmin: index === 0,
}));

export function permissionDef(key: PermissionKey): PermissionDef {
  return permissionDefs[permissionKeys.indexOf(key)];
}

const ADMINISTRATOR = 1n;

// An empty or missing mask reads as 0; anything but a decimal integer is unreadable (null).
export function parseMask(mask: unknown): bigint | null {
  if (mask === undefined || mask === null || mask === '') return 0n;
  if (typeof mask === 'number') return Number.isSafeInteger(mask) ? BigInt(mask) : null;
  if (typeof mask === 'bigint') return mask;
  if (typeof mask !== 'string' || !/^-?\d+$/.test(mask)) return null;
  return BigInt(mask);
}

const has = (mask: bigint, def: PermissionDef): boolean => {
  const bit = BigInt(def.bit);
  return (mask & bit) === bit;
};

// The bit itself: the administrator bit grants nothing extra here (role editors show each bit).
export function hasPermission(mask: unknown, def: PermissionDef): boolean {
  const value = parseMask(mask);
  return value !== null && has(value, def);
}

// The bit flipped; an unreadable mask comes back as it was, and bits the client does not know
// are kept.
export function togglePermission(mask: string | null | undefined, def: PermissionDef): string {
  const value = parseMask(mask);
  if (value === null) return String(mask);
  return (value ^ BigInt(def.bit)).toString();
}

export function grantsPermission(mask: bigint, def: PermissionDef): boolean {
  return (mask & ADMINISTRATOR) === ADMINISTRATOR || has(mask, def);
}

// A server-wide mask as the service computed it: negative means every permission.
export function hasServerPermission(mask: unknown, def: PermissionDef): boolean {
  const value = parseMask(mask);
  if (value === null) return false;
  return value < 0n || grantsPermission(value, def);
}

export function isServerOwner(server: Pick<Server, 'owner_id'> | null | undefined, userId: unknown): boolean {
  if (!server || userId === null || userId === undefined) return false;
  const owner = Number(server.owner_id);
  return Number.isFinite(owner) && owner === Number(userId);
}

// Whether the signed-in user may do this in the server: the owner may do everything, anyone
// else as the server row's mask says.
export function canInServer(
  server: Pick<Server, 'owner_id' | 'permission_bits'> | null | undefined,
  userId: unknown,
  key: PermissionKey,
): boolean {
  if (!server) return false;
  return isServerOwner(server, userId) || hasServerPermission(server.permission_bits, permissionDef(key));
}

// A server's role as the service sends it. Position 0 is the default role, which every member
// holds; a higher position ranks higher.
export interface Role {
  id: number;
  name: string;
  color: string;
  hoist: boolean;
  // What the role grants across the server, as a mask text.
  permissions: string;
  position: number;
  is_everyone: boolean;
}

// A channel's override for one role or one member: a bit in `allow` grants, one in `deny`
// withholds, one in neither keeps what the server grants. How overrides combine is the
// service's to decide.
export interface PermissionOverwrite {
  target_type: 'role' | 'member';
  target_id: number;
  allow: string;
  deny: string;
}

export type OverrideState = 'allow' | 'neutral' | 'deny';

// In an override, a missing or unreadable mask counts as 0.
const overrideMask = (mask: unknown): bigint => parseMask(mask) ?? 0n;

export function overrideState(
  overwrite: Pick<PermissionOverwrite, 'allow' | 'deny'> | null | undefined,
  def: PermissionDef,
): OverrideState {
  if (!overwrite) return 'neutral';
  if (has(overrideMask(overwrite.allow), def)) return 'allow';
  if (has(overrideMask(overwrite.deny), def)) return 'deny';
  return 'neutral';
}

// Both masks whole, with the one bit moved to where `state` puts it.
export function withOverrideState(
  overwrite: Pick<PermissionOverwrite, 'allow' | 'deny'> | null | undefined,
  def: PermissionDef,
  state: OverrideState,
): { allow: string; deny: string } {
  const bit = BigInt(def.bit);
  let allow = overrideMask(overwrite?.allow) & ~bit;
  let deny = overrideMask(overwrite?.deny) & ~bit;
  if (state === 'allow') allow |= bit;
  if (state === 'deny') deny |= bit;
  return { allow: allow.toString(), deny: deny.toString() };
}

// Pressing the button of the state a permission is in already takes it back to neutral.
export const pressedOverrideState = (current: OverrideState, pressed: OverrideState): OverrideState =>
  pressed !== 'neutral' && current === pressed ? 'neutral' : pressed;
