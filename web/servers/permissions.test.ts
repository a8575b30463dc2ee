import { describe, expect, it } from 'vitest';
import {
  canInServer,
  hasPermission,
  hasServerPermission,
  parseMask,
  permissionDef,
  permissionDefs,
  togglePermission,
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
    ['abc', manageRoles, 'abc'],
    [bit40, managePerms, (BigInt(bit40) | 131072n).toString()],
  ])('%j with %o gives %j', (mask, def, expected) => {
    expect(togglePermission(mask, def)).toBe(expected);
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
