import { describe, expect, it } from 'vitest';
import type { ServerMember } from '$core/records';
import { memberFromPush } from '../../server-events';
import type { PermissionOverwrite, Role } from '../../permissions';
import {
  defaultTarget,
  memberLabel,
  memberTargets,
  offeredPermissions,
  pickerLimit,
  pickerResults,
  rolesByRank,
  withSavedOverride,
} from './channel-permissions';

const role = (id: number, position: number, is_everyone = false): Role => ({
  id,
  name: `r${id}`,
  color: '',
  hoist: false,
  permissions: '0',
  position,
  is_everyone,
});
const member = (id: number, username: string, display: string | null = null): ServerMember =>
  memberFromPush({ username, display_name: display }, id);
const over = (target_type: 'role' | 'member', target_id: number, allow = '2048', deny = '0'): PermissionOverwrite => ({
  target_type,
  target_id,
  allow,
  deny,
});

describe('targets', () => {
  it('offers the 17 permissions a channel can change', () => {
    expect(offeredPermissions).toHaveLength(17);
    expect(offeredPermissions.some((d) => d.key === 'administrator')).toBe(false);
  });

  it('lists roles highest first and starts at the default role, else the first role', () => {
    const roles = [role(1, 1), role(9, 0, true), role(3, 3)];
    expect(rolesByRank(roles).map((r) => r.id)).toEqual([3, 1, 9]);
    expect(defaultTarget(roles)).toEqual({ type: 'role', id: 9 });
    expect(defaultTarget([role(1, 1)])).toEqual({ type: 'role', id: 1 });
    expect(defaultTarget([])).toBeNull();
  });

  it('lists the members with an override in member order; the picker finds the others', () => {
    const members = [member(1, 'ada', 'Ada'), member(2, 'bob'), member(3, 'cem', 'Grace'), member(4, 'dan')];
    const overrides = [over('member', 3), over('role', 2), over('member', 1)];
    expect(memberTargets(members, overrides).map((m) => m.id)).toEqual([1, 3]);
    expect(pickerResults(members, overrides, '').map((m) => m.id)).toEqual([2, 4]);
    expect(pickerResults(members, overrides, ' BO ').map((m) => m.id)).toEqual([2]);
    expect(pickerResults(members, [], 'grace').map((m) => m.id)).toEqual([3]);
    expect(pickerResults(members, [], 'cem').map((m) => m.id)).toEqual([3]);
    const many = Array.from({ length: 50 }, (_, i) => member(i + 10, `user${i}`));
    expect(pickerResults(many, [], 'user')).toHaveLength(pickerLimit);
    expect([memberLabel(members[0], 1), memberLabel(members[1], 2), memberLabel(undefined, 7)]).toEqual([
      'Ada',
      'bob',
      '#7',
    ]);
  });
});

describe('a saved change', () => {
  const list = [over('role', 1), over('member', 5, '0', '128')];

  it.each([
    [
      'replaces the override in its place',
      { type: 'role', id: 1 },
      { allow: '4096', deny: '0' },
      [over('role', 1, '4096'), list[1]],
    ],
    [
      'adds a new one at the end',
      { type: 'role', id: 2 },
      { allow: '0', deny: '128' },
      [...list, over('role', 2, '0', '128')],
    ],
    ['drops one that allows and denies nothing', { type: 'member', id: 5 }, { allow: '0', deny: '0' }, [list[0]]],
    ['adds nothing empty', { type: 'member', id: 6 }, { allow: '0', deny: '-0' }, list],
  ] as const)('%s', (_, target, masks, expected) => {
    expect(withSavedOverride(list, target, masks)).toEqual(expected);
  });
});
