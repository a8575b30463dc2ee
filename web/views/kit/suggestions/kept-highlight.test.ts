import { describe, expect, it } from 'vitest';
import { keptHighlight } from './kept-highlight';

describe('the highlight of a new suggestion list', () => {
  it('stays where it is, or goes back to the first past the end', () => {
    expect(keptHighlight(2, 3)).toBe(2);
    expect(keptHighlight(2, 1)).toBe(0);
    expect(keptHighlight(0, 0)).toBe(0);
  });
});
