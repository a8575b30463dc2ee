import { describe, expect, it } from 'vitest';
import type { SlashCommand } from '$core/records';
import { commandCall, matchCommands, slashQuery } from './slash-commands';

const command = (name: string, bot_id = 1): SlashCommand => ({
  bot_id,
  name,
  description: `does ${name}`,
  bot_username: `bot${bot_id}`,
  bot_name: `Bot ${bot_id}`,
  bot_avatar_url: null,
});

describe('which text calls up the popup', () => {
  it.each([
    ['/', ''],
    ['/pi', 'pi'],
    ['/PI', 'PI'],
    ['/ping hello', null],
    ['hello /ping', null],
    [' /ping', null],
    ['', null],
  ])('%j gives %j', (draft, query) => expect(slashQuery(draft)).toBe(query));
});

describe('matching', () => {
  const many = ['ping', 'pin', 'pick', 'weather', 'poll', 'play', 'pause', 'purge', 'pong', 'pull'].map((n) =>
    command(n),
  );

  it('a lone slash shows the first eight in the server order', () => {
    expect(matchCommands(many, '').map((c) => c.name)).toEqual(many.slice(0, 8).map((c) => c.name));
  });

  it('names begin with the lower-cased query', () => {
    expect(matchCommands(many, 'PI').map((c) => c.name)).toEqual(['ping', 'pin', 'pick']);
    expect(matchCommands(many, 'x')).toEqual([]);
  });
});

describe('the command a sent text runs', () => {
  const commands = [command('ping'), command('weather', 2)];

  it('is the one named by the first word, with the rest trimmed', () => {
    expect(commandCall('/ping   hello there ', commands)).toEqual({ command: commands[0], text: 'hello there' });
    expect(commandCall('/WEATHER', commands)).toEqual({ command: commands[1], text: '' });
    expect(commandCall('/ping\nline two', commands)).toEqual({ command: commands[0], text: 'line two' });
  });

  it('is none for an unknown name or a text that does not begin with one', () => {
    expect(commandCall('/pong hi', commands)).toBeNull();
    expect(commandCall('say /ping', commands)).toBeNull();
    expect(commandCall('/', commands)).toBeNull();
  });
});
