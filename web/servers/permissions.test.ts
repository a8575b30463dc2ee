import { describe, expect, it } from 'vitest';
import {
  canInServer,
  grantsPermission,
  hasPermission,
  hasServerPermission,
  overrideState,
  parseMask,
  permissionDef,
  permissionDefs,
  pressedOverrideState,
  togglePermission,
  withOverrideState,
  type OverrideState,
} from './permissions';

const admin = permissionDef('administrator');
const manageServer = permissionDef('manageServer');
const manageRoles = permissionDef('manageRoles');
const viewChannel = permissionDef('viewChannel');
const managePerms = permissionDef('manageChannelPermissions');
const everyRow = permissionDefs;
const bit40 = (1n << 40n).toString();

describe('the permission table', () => {
  it('has 18 rows whose bits are the powers of two in display order, 262143 together', () => {
    expect(permissionDefs).toHaveLength(18);
    expect(permissionDefs.map((d) => d.bit).slice(0, 4)).toEqual(['1', '2', '4', '8']);
    expect(managePerms.bit).toBe('131072');
    expect(permissionDefs.reduce((sum, d) => sum + BigInt(d.bit), 0n)).toBe(262143n);
    expect(permissionDefs.filter((d) => d.isAdmin)).toEqual([admin]);
  });
});

describe('reading masks', () => {
  it.each([
    ['', 0n],
    [undefined, 0n],
    [null, 0n],
    ['-1', -1n],
    ['123456789012345678901234567890', 123456789012345678901234567890n],
    [2048, 2048n],
    ['abc', null],
    ['1.5', null],
    ['0x10', null],
    [' 4', null],
  ])('%j reads as %s', (mask, value) => {
    expect(parseMask(mask)).toBe(value);
  });
});

describe('hasPermission: the bit itself', () => {
  it('"-1" holds every row; the mask 1 only the administrator row', () => {
    expect(everyRow.every((d) => hasPermission('-1', d))).toBe(true);
    expect(everyRow.filter((d) => hasPermission('1', d))).toEqual([admin]);
  });

  it('a wide mask with high bits still answers for its low ones; unreadable masks hold nothing', () => {
    const wide = ((1n << 100n) | 2048n).toString();
    expect(hasPermission(wide, viewChannel)).toBe(true);
    expect(hasPermission(wide, manageServer)).toBe(false);
    expect(hasPermission('abc', viewChannel)).toBe(false);
  });
});

describe('hasServerPermission: what the server row grants', () => {
  it.each([
    ['the administrator bit', '1', true],
    ['minus one', '-1', true],
    ['any negative mask', '-5', true],
    ['a negative mask of unbounded width', '-340282366920938463463374607431768211456', true],
    ['an empty mask', '', false],
    ['a missing mask', undefined, false],
    ['an unreadable mask', 'all', false],
  ])('%s (%j) gives %s for every row', (_name, mask, expected) => {
    expect(everyRow.every((d) => hasServerPermission(mask, d) === expected)).toBe(true);
  });

  it('otherwise the bit decides, above bit 31 as well', () => {
    const mask = (8n | (1n << 40n)).toString();
    expect(hasServerPermission(mask, permissionDef('manageChannels'))).toBe(true);
    expect(hasServerPermission(mask, manageRoles)).toBe(false);
  });
});

describe('togglePermission', () => {
  it.each([
    ['0', manageRoles, '4'],
    ['4', manageRoles, '0'],
    ['2048', viewChannel, '0'],
    ['-1', manageServer, '-3'],
    ['-3', manageServer, '-1'],
    ['', manageRoles, '4'],
    [undefined, manageRoles, '4'],
    ['abc', manageRoles, 'abc'],
    ['1.5', manageRoles, '1.5'],
    ['-262144', admin, '-262143'],
    [bit40, managePerms, (BigInt(bit40) | 131072n).toString()],
  ])('%j with %o gives %j', (mask, def, expected) => {
    expect(togglePermission(mask, def)).toBe(expected);
  });
});

describe('grantsPermission: an integer mask', () => {
  it.each([
    [1n, manageServer, true],
    [2n, manageServer, true],
    [4n, manageServer, false],
    [-1n, viewChannel, true],
    [(1n << 18n) | 2048n, viewChannel, true],
    [1n << 18n, viewChannel, false],
  ])('%s with %o gives %s', (mask, def, expected) => {
    expect(grantsPermission(mask, def)).toBe(expected);
  });
});

describe('channel overrides: one permission in three states', () => {
  const send = permissionDef('sendMessages');
  const over = (allow: string, deny: string) => ({ allow, deny });

  it.each([
    [null, 'neutral'],
    [over('0', '0'), 'neutral'],
    [over('128', '0'), 'allow'],
    [over('0', '128'), 'deny'],
    [over('128', '128'), 'allow'],
    [over('-1', '0'), 'allow'],
    [over('x', '128'), 'deny'],
    [over('', 'x'), 'neutral'],
  ] as const)('%j reads as %s', (overwrite, state) => {
    expect(overrideState(overwrite, send)).toBe(state);
  });

  it.each([
    [null, 'allow', { allow: '128', deny: '0' }],
    [over('2048', '128'), 'allow', { allow: '2176', deny: '0' }],
    [over('2176', '0'), 'deny', { allow: '2048', deny: '128' }],
    [over('2176', '4'), 'neutral', { allow: '2048', deny: '4' }],
    [over('128', '0'), 'neutral', { allow: '0', deny: '0' }],
    [over('-1', '0'), 'deny', { allow: '-129', deny: '128' }],
    [over(bit40, 'junk'), 'allow', { allow: (BigInt(bit40) | 128n).toString(), deny: '0' }],
  ] as const)('%j set to %s gives %j, both masks whole', (overwrite, state, expected) => {
    expect(withOverrideState(overwrite, send, state)).toEqual(expected);
  });

  it.each([
    ['neutral', 'allow', 'allow'],
    ['allow', 'allow', 'neutral'],
    ['allow', 'deny', 'deny'],
    ['deny', 'deny', 'neutral'],
    ['deny', 'neutral', 'neutral'],
    ['neutral', 'neutral', 'neutral'],
  ] as const)('in %s, pressing %s gives %s', (current, pressed, next) => {
    expect(pressedOverrideState(current as OverrideState, pressed as OverrideState)).toBe(next);
  });
});

describe('canInServer', () => {
  const server = (owner_id: number, permission_bits: string) => ({ owner_id, permission_bits });

  it('the owner may do everything whatever the mask; others as the mask says', () => {
    expect(canInServer(server(7, '0'), 7, 'manageChannels')).toBe(true);
    expect(canInServer(server(7, '0'), '7', 'manageChannels')).toBe(true);
    expect(canInServer(server(7, '0'), 8, 'manageChannels')).toBe(false);
    expect(canInServer(server(7, '8'), 8, 'manageChannels')).toBe(true);
    expect(canInServer(server(7, '-1'), 8, 'manageRoles')).toBe(true);
    expect(canInServer(server(7, '8'), 8, 'manageRoles')).toBe(false);
    expect(canInServer(null, 8, 'createInvite')).toBe(false);
  });
});
