import { describe, expect, it } from 'vitest';
import type { Server } from '$core/records';
import {
  cleanUsername,
  editPatch,
  eligibleServers,
  isValidBotName,
  isValidBotUsername,
  withoutToken,
} from './bot-manager';
import type { Bot } from './bots.service';

const bot: Bot = {
  id: 1,
  name: 'Helper',
  username: 'helper',
  avatar_url: null,
  event_url: null,
  events_enabled: false,
};
const server = (id: number, owner_id: number, permission_bits: string): Server =>
  ({ id, name: `s${id}`, owner_id, permission_bits, icon_url: null, banner_url: null, vanity_code: null }) as Server;

describe('names and handles', () => {
  it.each([
    ['A', false],
    [' A ', false],
    ['Ab', true],
    ['x'.repeat(32), true],
    ['x'.repeat(33), false],
  ])('name %j is valid: %s', (name, valid) => expect(isValidBotName(name)).toBe(valid));

  it.each([
    ['ab', false],
    ['abc', true],
    ['My.Bot_1', true],
    [' mybot ', true],
    ['my-bot', false],
    ['my bot', false],
    ['a'.repeat(21), false],
  ])('username %j is valid: %s', (username, valid) => expect(isValidBotUsername(username)).toBe(valid));

  it('keeps usernames in lower case', () => expect(cleanUsername(' MyBot ')).toBe('mybot'));
});

describe('an edit', () => {
  it('sends only what changed', () => {
    expect(editPatch(bot, ' Helper ', 'HELPER', null)).toEqual({});
    expect(editPatch(bot, 'Helper 2', 'helper', null)).toEqual({ name: 'Helper 2' });
    expect(editPatch(bot, 'Helper', 'Other', 7)).toEqual({ username: 'other', avatar_media_id: 7 });
  });

  it('never keeps a token in the list', () => expect(withoutToken({ ...bot, token: 'secret' })).toEqual(bot));
});

describe('servers a bot may be added to', () => {
  const me = { id: 1 };
  it('are those the user owns or may administer or manage, that the bot is not in', () => {
    const all = [
      server(1, 1, '0'),
      server(2, 9, '1'),
      server(3, 9, '2'),
      server(4, 9, '-1'),
      server(5, 9, '128'),
      server(6, 9, '2'),
    ];
    expect(eligibleServers(all, me, [{ id: 6, name: 's6' }]).map((s) => s.id)).toEqual([1, 2, 3, 4]);
    expect(eligibleServers(all, null, []).map((s) => s.id)).toEqual([2, 3, 4, 6]);
  });
});
