import { describe, expect, it } from 'vitest';
import { elapsedSeconds, formatCallDuration } from './call-duration';

describe('the call bar’s elapsed time', () => {
  it.each([
    [0, '0:00'],
    [9, '0:09'],
    [75, '1:15'],
    [3_725, '62:05'],
    [-3, '0:00'],
  ])('%i seconds read %s', (seconds, text) => expect(formatCallDuration(seconds)).toBe(text));

  it('counts whole seconds since the call was placed or answered', () => {
    expect(elapsedSeconds(10_000, 85_999)).toBe(75);
    expect(elapsedSeconds(10_000, 9_000)).toBe(0);
  });
});
