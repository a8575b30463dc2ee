import { get } from 'svelte/store';
import { afterEach, describe, expect, it } from 'vitest';
import type { FriendRow } from '$core/records';
import { friends, resetAccountStores } from '$core/stores';
import { friendNicknames, resolveDisplayName, type NamedRecord } from './display-name';

describe('resolveDisplayName', () => {
  const nicknames = { 7: 'Bestie', 9: 'Nine' };
  it.each<{ record: NamedRecord | null; fallback?: string; expected: string; why: string }>([
    { record: null, fallback: '?', expected: '?', why: 'no record gives the fallback' },
    {
      record: { id: 7, nickname: 'Own', display_name: 'Dee', username: 'd' },
      expected: 'Own',
      why: 'own nickname first',
    },
    {
      record: { id: 7, nickname: '', display_name: 'Dee', username: 'd' },
      expected: 'Bestie',
      why: 'empty own nickname falls to the friend nickname',
    },
    {
      record: { id: '7', display_name: 'Dee' },
      expected: 'Bestie',
      why: 'an id given as text still finds the nickname',
    },
    {
      record: { id: 8, nickname: '', display_name: 'Dee', username: 'd' },
      expected: 'Dee',
      why: 'then the display name',
    },
    { record: { id: 8, display_name: '', username: 'd' }, expected: 'd', why: 'then the user name' },
    {
      record: { id: 8, display_name: null, username: '' },
      fallback: 'Unknown',
      expected: 'Unknown',
      why: 'then the fallback',
    },
    { record: { id: 'abc', display_name: 'Dee' }, expected: 'Dee', why: 'an id that is no number skips the map' },
    { record: { id: null, username: 'u' }, expected: 'u', why: 'a missing id skips the map' },
    { record: {}, expected: '', why: 'the fallback defaults to the empty text' },
  ])('$why', ({ record, fallback, expected }) => {
    expect(resolveDisplayName(nicknames, record, fallback)).toBe(expected);
  });
});

describe('friendNicknames', () => {
  afterEach(() => resetAccountStores());

  it('maps friend ids to their non-empty nicknames and follows the friends list', () => {
    const friend = (id: number, nickname: string | null): FriendRow =>
      ({ id, username: `u${id}`, display_name: null, nickname, online: true }) as FriendRow;
    const seen: object[] = [];
    const stop = friendNicknames.subscribe((map) => seen.push(map));
    friends.set([friend(1, 'One'), friend(2, ''), friend(3, null)]);
    friends.set([friend(1, 'Uno'), friend(4, 'Four')]);
    stop();
    expect(seen).toEqual([{}, { 1: 'One' }, { 1: 'Uno', 4: 'Four' }]);
    expect(get(friendNicknames)).toEqual({ 1: 'Uno', 4: 'Four' });
  });
});
