import { describe, expect, it } from 'vitest';
import { translate } from '../../../i18n';
import { activityColor, activityLogos, activityLogoUrl } from './activity-logos';
import { activityElapsed, elapsedSince, formatElapsed } from './elapsed';

describe('elapsed time', () => {
  it.each([
    [59_999, 'for 59 sec'],
    [60_000, 'for 1 min'],
    [3_599_999, 'for 59 min'],
    [3_600_000, 'for 1 hr'],
    [5_400_000, 'for 1 hr 30 min'],
    [-5, 'for 0 sec'],
  ])('%i ms', (ms, text) => {
    expect(formatElapsed(ms, translate)).toBe(text);
  });

  it('counts from a usable start only', () => {
    expect(elapsedSince(10_000, 4_000)).toBe(0);
    expect(elapsedSince(1_000, 4_000)).toBe(3_000);
    for (const start of [0, undefined, null, Number.NaN, '1000', -1]) expect(elapsedSince(start, 4_000)).toBeNull();
    expect(activityElapsed({ started_at: 1_000 }, 61_000, translate)).toBe('for 1 min');
    expect(activityElapsed({}, 61_000, translate)).toBeNull();
  });
});

describe('activity logos', () => {
  it('knows the 43 names of the known programs', () => {
    expect(activityLogos.size).toBe(43);
    expect(activityLogoUrl(' Spotify ', 'https://chat.example/api/activity-icons')).toBe(
      'https://chat.example/api/activity-icons/spotify/1DB954',
    );
    expect(activityLogoUrl('Minecraft')).toBeNull();
    expect(activityLogoUrl(undefined)).toBeNull();
    expect(activityColor('Minecraft')).toBe('#6CC349');
    expect(activityColor('Some Game')).toBe('currentColor');
  });
});
