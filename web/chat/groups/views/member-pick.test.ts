import { describe, expect, it } from 'vitest';
import { searchPeople, togglePick } from './member-pick';

describe('searchPeople', () => {
  const rows = [
    { id: 1, username: 'ada', display_name: 'Ada Lovelace' },
    { id: 2, username: 'bob', display_name: null },
  ];
  it.each([
    ['  ', [1, 2]],
    [' LOVE', [1]],
    ['bo', [2]],
    ['zed', []],
  ])('%j keeps %j', (query, ids) => {
    expect(searchPeople(rows, query).map((r) => r.id)).toEqual(ids);
  });
});

describe('togglePick', () => {
  const twenty = Array.from({ length: 20 }, (_, i) => i + 1);
  it.each([
    ['adds one under the cap', [1], 2, 20, [1, 2], false],
    ['refuses a 21st and keeps 20', twenty, 21, 20, twenty, true],
    ['takes one away at the cap', twenty, 5, 20, twenty.filter((i) => i !== 5), false],
    ['has no cap by default', twenty, 21, undefined, [...twenty, 21], false],
  ])('%s', (_case, chosen, id, cap, next, refused) => {
    expect(togglePick(chosen, id, cap)).toEqual({ chosen: next, refused });
  });
});
