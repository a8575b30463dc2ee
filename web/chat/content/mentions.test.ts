import { describe, expect, it } from 'vitest';
import {
  mentionQueryAt,
  rankMentionCandidates,
  splitMentions,
  type MentionCandidate,
  type MentionLookup,
} from './mentions';

const lookup: MentionLookup = new Map([
  ['ada', { id: 1, displayName: 'Ada L.' }],
  ['bob', { id: 2, displayName: 'Bobby' }],
  ['j.doe', { id: 3, displayName: 'Jane' }],
]);
const ME = 1;

const text = (value: string) => ({ type: 'text', value });
const user = (raw: string, label: string, userId: number, isMe = false) => ({
  type: 'mention',
  raw,
  label,
  userId,
  special: null,
  isMe,
});
const special = (raw: string, word: 'everyone' | 'here') => ({
  type: 'mention',
  raw,
  label: word,
  userId: null,
  special: word,
  isMe: true,
});

describe('splitMentions', () => {
  it.each([
    ['empty text', '', []],
    ['a known user in the middle', 'hi @bob!', [text('hi '), user('@bob', 'Bobby', 2), text('!')]],
    ['the viewer is marked', '@Ada', [user('@Ada', 'Ada L.', 1, true)]],
    [
      '@everyone in any case is special and for everyone',
      '@Everyone look',
      [special('@Everyone', 'everyone'), text(' look')],
    ],
    ['an e-mail-like text still matches @here', 'name@here', [text('name'), special('@here', 'here')]],
    ['an unknown name stays text', 'hey @nobody and @bob', [text('hey @nobody and '), user('@bob', 'Bobby', 2)]],
    ['a full stop after a known name', 'ask @bob.', [text('ask '), user('@bob', 'Bobby', 2), text('.')]],
    ['a dotted name', 'cc @j.doe', [text('cc '), user('@j.doe', 'Jane', 3)]],
    ['a dotted name is never shortened to a known first part', '@bob.smith', [text('@bob.smith')]],
    ['a double dot ends the name', '@bob..x', [user('@bob', 'Bobby', 2), text('..x')]],
    ['a lone @ is text', 'a @ b', [text('a @ b')]],
  ])('%s', (_name, input, expected) => {
    expect(splitMentions(input, lookup, ME)).toEqual(expected);
  });
});

describe('mentionQueryAt', () => {
  it.each([
    ['two letters after a space and an @', 'hi @ab', 6, { query: 'ab', start: 3, end: 6 }],
    ['no white space before the @', 'hi@ab', 5, null],
    ['only an @', '@', 1, { query: '', start: 0, end: 1 }],
    ['dots anywhere in the query', 'x @.a.', 6, { query: '.a.', start: 2, end: 6 }],
    ['the cursor inside the word', '@abcd', 3, { query: 'ab', start: 0, end: 3 }],
    ['another character before reaching an @', '@ab-c', 5, null],
    ['no @ at all', 'abc', 3, null],
    ['a cursor past the end is the end', '@a', 10, { query: 'a', start: 0, end: 2 }],
  ])('%s', (_name, input, cursor, expected) => {
    expect(mentionQueryAt(input, cursor)).toEqual(expected);
  });
});

describe('rankMentionCandidates', () => {
  const candidate = (id: number, username: string, display_name: string | null = null): MentionCandidate => ({
    id,
    username,
    display_name,
    avatar_url: null,
  });
  const everyone: MentionCandidate = {
    id: 0,
    username: 'everyone',
    display_name: null,
    avatar_url: null,
    special: 'everyone',
  };
  const many = Array.from({ length: 10 }, (_, i) => candidate(i + 1, `user${i + 1}`));

  it('an empty query keeps the input order up to the limit', () => {
    expect(rankMentionCandidates(many, '').map((c) => c.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect(rankMentionCandidates(many, '', 3).map((c) => c.id)).toEqual([1, 2, 3]);
  });

  it('prefix matches come before substring matches, each in input order, and misses are dropped', () => {
    const list = [
      candidate(1, 'steve'),
      candidate(2, 'evan'),
      candidate(3, 'bob', 'Kevin'),
      everyone,
      candidate(5, 'zed'),
    ];
    expect(rankMentionCandidates(list, 'EV').map((c) => c.username)).toEqual(['evan', 'everyone', 'steve', 'bob']);
  });

  it('matches the display name too', () => {
    expect(rankMentionCandidates([candidate(1, 'x1', 'Grace'), candidate(2, 'x2')], 'gr').map((c) => c.id)).toEqual([
      1,
    ]);
  });
});
