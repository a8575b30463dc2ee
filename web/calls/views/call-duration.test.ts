import { describe, expect, it } from 'vitest';
import { elapsedSeconds } from './call-duration';

describe('the call bar’s elapsed time', () => {
  it('counts whole seconds since the call was placed or answered', () => {
    expect(elapsedSeconds(10_000, 85_999)).toBe(75);
    expect(elapsedSeconds(10_000, 9_000)).toBe(0);
  });
});
