import { describe, expect, it } from 'vitest';
import { formatMinutesSeconds } from './minutes-seconds';

describe('minutes and seconds', () => {
  it.each([
    [0, '0:00'],
    [9, '0:09'],
    [65, '1:05'],
    [75, '1:15'],
    [600.999, '10:00'],
    [3_725, '62:05'],
    [-3, '0:00'],
    [-0.005, '0:00'],
  ])('%s seconds read %s', (seconds, text) => expect(formatMinutesSeconds(seconds)).toBe(text));
});
