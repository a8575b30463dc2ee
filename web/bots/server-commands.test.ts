import { writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import type { SlashCommand } from '$core/records';
import type { IdMap } from '$core/stores';
import { commandsStaleMs, createServerCommands } from './server-commands';

const command = (name: string): SlashCommand => ({
  bot_id: 4,
  name,
  description: name,
  bot_username: 'helper',
  bot_name: 'Helper',
  bot_avatar_url: null,
});

// The server's command list as the service would answer it now, and the asks it got.
function world() {
  let answer: SlashCommand[] = [];
  const asked: number[] = [];
  const pending: (() => void)[] = [];
  const bots = writable<IdMap<readonly unknown[]>>({});
  let now = 1_000_000;
  const commandsOf = createServerCommands({
    list: (serverId) => {
      asked.push(serverId);
      const reply = answer;
      return new Promise((resolve) => pending.push(() => resolve(reply)));
    },
    bots,
    now: () => now,
  });
  return {
    bots,
    asked,
    commandsOf,
    serve: (names: string[]) => (answer = names.map(command)),
    answerAll: async () => {
      for (const done of pending.splice(0)) done();
      await Promise.resolve();
    },
    later: (ms: number) => (now += ms),
  };
}

const names = (list: SlashCommand[]) => list.map((c) => c.name);

describe("a server's slash commands", () => {
  it('load when watched, and again whenever that server’s bots change, not another’s', async () => {
    const w = world();
    w.serve(['roll']);
    const seen: string[][] = [];
    const stop = w.commandsOf(3).subscribe((list) => seen.push(names(list)));
    await w.answerAll();
    w.bots.set({ 5: [{ id: 1 }] });
    w.serve(['roll', 'weather']);
    w.bots.update((map) => ({ ...map, 3: [{ id: 2 }] }));
    await w.answerAll();
    expect(w.asked).toEqual([3, 3]);
    expect(seen).toEqual([[], ['roll'], ['roll', 'weather']]);
    stop();
  });

  it('are asked for again on a slash only once the list is older than a moment', async () => {
    const w = world();
    const commands = w.commandsOf(3);
    const seen: string[][] = [];
    const stop = commands.subscribe((list) => seen.push(names(list)));
    commands.refreshIfStale();
    w.later(commandsStaleMs - 1);
    commands.refreshIfStale();
    expect(w.asked).toEqual([3]);
    w.serve(['weather']);
    w.later(1);
    commands.refreshIfStale();
    await w.answerAll();
    expect(w.asked).toEqual([3, 3]);
    // The older answer came last but is not the latest load.
    expect(seen).toEqual([[], ['weather']]);
    stop();
    w.later(commandsStaleMs);
    commands.refreshIfStale();
    expect(w.asked).toEqual([3, 3]);
  });
});
