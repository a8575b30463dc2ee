import { describe, expect, it } from 'vitest';
import { activityChanged, activityKind, activityListChanged, type SharedActivity } from './activity-change';

const game: SharedActivity = { activity_type: 'playing', name: 'Dota 2', details: null };
const track: SharedActivity = {
  activity_type: 'listening',
  name: 'Spotify',
  details: 'Band — Album',
  track: 'Song',
  artist: 'Band',
  album: 'Album',
  album_art_url: 'https://i.scdn.co/image/1',
  progress_ms: 10_000,
  duration_ms: 200_000,
  position_at: 1_700_000_000_000,
  source: 'spotify',
};
// A music player the host found, which is music too.
const player: SharedActivity = { activity_type: 'listening', name: 'Apple Music', details: null };

describe('activity changes', () => {
  it.each([
    ['nothing before', null, game, true],
    ['the same', game, { ...game }, false],
    ['another name', game, { ...game, name: 'Dota' }, true],
    ['details appear', game, { ...game, details: 'Ranked' }, true],
    [
      'missing and null alike',
      { ...game, details: null },
      { activity_type: 'playing', name: 'Dota 2' } as SharedActivity,
      false,
    ],
    ['another track', track, { ...track, track: 'Other' }, true],
    ['position moved alone', track, { ...track, position_at: 1 }, false],
    ['progress drifts 3,999 ms', track, { ...track, progress_ms: 13_999 }, false],
    ['progress drifts 4,000 ms', track, { ...track, progress_ms: 14_000 }, true],
    ['progress jumps back', track, { ...track, progress_ms: 5_000 }, true],
    ['progress on one side only', track, { ...track, progress_ms: undefined }, true],
  ])('%s', (_, previous, next, changed) => {
    expect(activityChanged(previous, next)).toBe(changed);
  });

  it('compares lists item by item and kind by kind', () => {
    expect(activityKind(track)).toBe('music');
    expect(activityKind(player)).toBe('music');
    expect(activityKind(game)).toBe('game');
    expect(activityListChanged([], [])).toBe(false);
    expect(activityListChanged([game], [game, track])).toBe(true);
    expect(activityListChanged([game, track], [game, { ...track, progress_ms: 12_000 }])).toBe(false);
    expect(activityListChanged([game], [player])).toBe(true);
    // Two music activities, the host's player and the service's track, are no change on their own.
    expect(activityListChanged([player, track], [{ ...player }, { ...track }])).toBe(false);
  });
});
