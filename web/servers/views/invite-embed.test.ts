import { describe, expect, it } from 'vitest';
import { inviteHue, inviteInitials } from './invite-embed';

describe('an invite card without a picture', () => {
  it.each([
    [1, 47],
    [8, 16],
    [0, 0],
    [360, 0],
    [-1, 313],
  ])('server %i has the hue %i', (id, hue) => {
    expect(inviteHue(id)).toBe(hue);
  });

  it.each([
    ['  kavro lounge ', 'KA'],
    ['é', 'É'],
    ['', '?'],
    [null, '?'],
  ])('%j shows %j', (name, shown) => {
    expect(inviteInitials(name)).toBe(shown);
  });
});
