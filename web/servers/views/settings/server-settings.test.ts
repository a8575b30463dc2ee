import { describe, expect, it } from 'vitest';
import type { ServerMember } from '$core/records';
import { memberFromPush } from '../../server-events';
import type { Role } from '../../permissions';
import { membersMatching, movedRoleIds, settingsTabs, withoutRole, withRoleHeld } from './server-settings';

const role = (id: number, position: number, is_everyone = false): Role => ({
  id,
  name: `r${id}`,
  color: '#000000',
  hoist: false,
  permissions: '0',
  position,
  is_everyone,
});
// In the service's order, highest first.
const roles = [role(3, 3), role(2, 2), role(1, 1), role(9, 0, true)];
const member = (id: number, username: string, display: string | null, held: number[] = []): ServerMember => ({
  ...memberFromPush({ username, display_name: display }, id),
  roles: held,
});

describe('the tabs', () => {
  it.each([
    [true, false, ['overview', 'members', 'roles', 'webhooks', 'discovery']],
    [false, true, ['overview', 'members', 'roles', 'webhooks']],
    [false, false, ['overview', 'members', 'roles']],
  ] as const)('owner %s, managing webhooks %s: %j', (owner, managesWebhooks, expected) => {
    expect(settingsTabs(owner, managesWebhooks)).toEqual(expected);
  });
});

describe('moving a role', () => {
  it.each([
    [2, 'up', [1, 3, 2]],
    [2, 'down', [2, 1, 3]],
    [3, 'up', null],
    [1, 'down', null],
    [9, 'up', null],
    [42, 'down', null],
  ] as const)('role %i %s sends %j', (id, direction, expected) => {
    expect(movedRoleIds(roles, id, direction)).toEqual(expected);
  });
});

describe('members', () => {
  const list = [member(1, 'ada', 'Ada Lovelace', [1, 2]), member(2, 'bob', null, [2]), member(3, 'cem', 'Grace')];

  it.each([
    ['', [1, 2, 3]],
    ['  ADA ', [1]],
    ['lovelace', [1]],
    ['b', [2]],
    ['grace', [3]],
    ['zzz', []],
  ])('a search for %j finds %j', (search, ids) => {
    expect(membersMatching(list, search).map((m) => m.id)).toEqual(ids);
  });

  it('a deleted role leaves every member; holding changes one', () => {
    expect(withoutRole(list, 2).map((m) => m.roles)).toEqual([[1], [], []]);
    expect(withRoleHeld(list, 3, 2, true).map((m) => m.roles)).toEqual([[1, 2], [2], [2]]);
    expect(withRoleHeld(list, 1, 1, false)[0].roles).toEqual([2]);
    const same = withRoleHeld(list, 1, 1, true);
    expect(same[0]).toBe(list[0]);
  });
});
