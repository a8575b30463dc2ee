import { describe, expect, it } from 'vitest';
import type { Activity, FriendRow } from '$core/records';
import { me } from '$core/testing/records';
import { friendRowLine, searchFriends } from './friends-view';

const friend = (id: number, username: string, extra: Partial<FriendRow> = {}): FriendRow => ({
  ...me,
  id,
  username,
  display_name: null,
  online: true,
  nickname: null,
  ...extra,
});

describe('searchFriends', () => {
  const rows = [
    friend(2, 'ada', { display_name: 'Ada Lovelace' }),
    friend(3, 'bob'),
    friend(4, 'cleo', { display_name: 'Cleo' }),
  ];
  it.each([
    ['a blank search keeps everyone', '   ', [2, 3, 4]],
    ['the display name, ignoring case and spaces around', '  LOVE ', [2]],
    ['the user name', 'bob', [3]],
    ['the private nickname', 'boss', [4]],
    ['nothing that matches', 'zed', []],
  ])('%s', (_case, query, ids) => {
    expect(searchFriends(rows, query, { 4: 'Boss' }).map((f) => f.id)).toEqual(ids);
  });
});

describe('friendRowLine', () => {
  const game: Activity = { activity_type: 'playing', name: 'Chess', details: '', started_at: 1_000 };
  it.each([
    [
      'an activity comes first',
      { activity: game, custom_status: 'busy' },
      { kind: 'activity', name: 'Chess', type: 'playing', startedAt: 1_000 },
    ],
    [
      'an activity without a start time',
      { activity: { ...game, started_at: undefined } },
      { kind: 'activity', name: 'Chess', type: 'playing', startedAt: null },
    ],
    ['then the custom status, even offline', { online: false, custom_status: 'away' }, { kind: 'text', text: 'away' }],
    ['then online', {}, { kind: 'key', key: 'common.online' }],
    ['else offline', { online: false }, { kind: 'key', key: 'common.offline' }],
  ])('%s', (_case, extra, line) => {
    expect(friendRowLine(friend(2, 'ada', extra as Partial<FriendRow>))).toEqual(line);
  });
});
