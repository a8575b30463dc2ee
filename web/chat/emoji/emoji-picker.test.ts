import { describe, expect, it } from 'vitest';
import { activeSectionIndex, shownCategories } from './emoji-picker';
import { emojiCategories } from './emoji-table';

const ids = (query: string): string[] => shownCategories(query, emojiCategories).map((c) => c.id);
const all = ['smileys', 'gestures', 'love', 'animals', 'food', 'activities', 'objects', 'symbols', 'flags'];

describe('the emoji table', () => {
  it('holds the nine categories with their counts and first entries', () => {
    const shape = emojiCategories.map((c) => [c.id, c.labelKey, c.emojis.length, c.emojis[0]]);
    expect(shape).toEqual([
      ['smileys', 'emoji.cat.smileys', 115, '😀'],
      ['gestures', 'emoji.cat.gestures', 65, '👋'],
      ['love', 'emoji.cat.love', 37, '❤️'],
      ['animals', 'emoji.cat.animals', 104, '🐶'],
      ['food', 'emoji.cat.food', 117, '🍏'],
      ['activities', 'emoji.cat.activities', 87, '⚽'],
      ['objects', 'emoji.cat.objects', 116, '⌚'],
      ['symbols', 'emoji.cat.symbols', 204, '❤️'],
      ['flags', 'emoji.cat.flags', 66, '🏁'],
    ]);
  });

  it('has 911 entries, 890 distinct: only the opening hearts, the gem and the drop of blood repeat', () => {
    const entries = emojiCategories.flatMap((c) => c.emojis);
    expect(entries).toHaveLength(911);
    expect(new Set(entries).size).toBe(890);
    for (const c of emojiCategories) expect(new Set(c.emojis).size, c.id).toBe(c.emojis.length);

    const byId = Object.fromEntries(emojiCategories.map((c) => [c.id, c.emojis]));
    const hearts = byId.love.slice(0, 19);
    expect(hearts.at(-1)).toBe('💟');
    expect(byId.symbols.slice(0, 19)).toEqual(hearts);
    const inTwo = [...new Set(entries)].filter((e) => emojiCategories.filter((c) => c.emojis.includes(e)).length > 1);
    expect(inTwo.sort()).toEqual([...hearts, '💎', '🩸'].sort());
    expect(byId.love).toContain('💎');
    expect(byId.objects).toEqual(expect.arrayContaining(['💎', '🩸']));
    expect(byId.gestures).toContain('🩸');
  });

  it('opens the flags with the eight special ones, then 58 countries with Türkiye first', () => {
    const flags = emojiCategories.find((c) => c.id === 'flags')!.emojis;
    expect(flags.slice(0, 8)).toEqual(['🏁', '🚩', '🎌', '🏴', '🏳️', '🏳️‍🌈', '🏳️‍⚧️', '🏴‍☠️']);
    const countries = flags.slice(8);
    expect(countries[0]).toBe('🇹🇷');
    // A country flag is two regional indicator letters.
    expect(countries.every((f) => [...f].length === 2 && [...f].every((c) => c.codePointAt(0)! >= 0x1f1e6))).toBe(true);
  });
});

describe('shownCategories', () => {
  it.each([
    ['food', ['food']],
    ['  FOOD ', ['food']],
    ['cat', all],
    ['emoji.cat.fl', ['flags']],
    ['es', ['gestures', 'activities']],
    ['pizza', all],
    ['', all],
  ])('%j keeps %j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});

describe('activeSectionIndex', () => {
  const tops = [0, 400, 700, 1500];
  it.each([
    [0, 0],
    [387, 0],
    [388, 1],
    [699, 2],
    [5000, 3],
  ])('at %d the section %d is active', (scrollTop, expected) => {
    expect(activeSectionIndex(tops, scrollTop)).toBe(expected);
  });

  it('is the first section when none is known', () => {
    expect(activeSectionIndex([], 200)).toBe(0);
  });
});
