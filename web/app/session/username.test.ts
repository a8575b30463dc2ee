import { describe, expect, it } from 'vitest';
import { cleanUsername } from './username';

describe('cleanUsername', () => {
  it.each([
    ['Kavro User!', 'kavrouser'],
    ['a.b_c9', 'a.b_c9'],
    ['Çağrı-Öz', 'arz'],
    ['abcdefghijklmnopqrstuvwxy', 'abcdefghijklmnopqrst'],
  ])('%s becomes %s', (typed, cleaned) => {
    expect(cleanUsername(typed)).toBe(cleaned);
  });
});
