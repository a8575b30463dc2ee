import { describe, expect, it } from 'vitest';
import { translateWith, type TextTable, type TranslateParams } from './text-lookup';

const fallback: TextTable = {
  greet: { hello: 'Hello {name}', pair: '{a} and {b}', only: 'English only' },
  'flat.key': 'English flat',
  deep: { a: { b: { c: 'Deep English' } } },
};

const local: TextTable = {
  greet: { hello: 'Merhaba {name}', empty: '' },
  // A property named like the whole key wins, and stops the dotted walk even when it is no text.
  'greet.hello': 'Whole key wins',
  'shadow.path': { nested: 'not a text' },
  shadow: { path: 'Dotted path' },
  word: 'leaf',
  nest: { inner: 'Local dotted' },
};

const cases: [string, string, TranslateParams | undefined, string][] = [
  ['whole key before the dotted path', 'greet.hello', undefined, 'Whole key wins'],
  ['whole key that is a section gives nothing, then English, then the key', 'shadow.path', undefined, 'shadow.path'],
  ['dotted path, four segments deep', 'deep.a.b.c', undefined, 'Deep English'],
  ['dotted path in the language', 'nest.inner', undefined, 'Local dotted'],
  ['missing in the language falls back to English', 'greet.only', undefined, 'English only'],
  ['flat English key', 'flat.key', undefined, 'English flat'],
  ['empty text is a text', 'greet.empty', undefined, ''],
  ['a section names no text', 'greet', undefined, 'greet'],
  ['a text met before the last segment', 'word.more', undefined, 'word.more'],
  ['unknown key stays as it is, placeholders untouched', 'nope.{name}', { name: 'x' }, 'nope.{name}'],
  ['inherited properties are not texts', 'greet.constructor', undefined, 'greet.constructor'],
  ['no parameters keep the placeholders', 'greet.pair', undefined, '{a} and {b}'],
  ['parameters fill their placeholders', 'greet.pair', { a: 'Ada', b: 2 }, 'Ada and 2'],
  ['a missing parameter leaves nothing', 'greet.pair', { a: 'Ada' }, 'Ada and '],
  ['null and undefined leave nothing', 'greet.pair', { a: null, b: undefined }, ' and '],
  ['false and zero are shown', 'greet.pair', { a: false, b: 0 }, 'false and 0'],
];

describe('translateWith', () => {
  it.each(cases)('%s', (_, key, params, expected) => {
    expect(translateWith(local, fallback, key, params)).toBe(expected);
  });

  it('uses English alone when the language has no table yet', () => {
    expect(translateWith(undefined, fallback, 'greet.hello', { name: 'Lurix' })).toBe('Hello Lurix');
  });
});
