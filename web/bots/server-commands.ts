// The slash commands of one server's bots, as a channel's composer offers them: loaded when it
// opens the server, again whenever the server's bots change (one added, changed or removed), and
// again when the user types a slash and the list is older than `commandsStaleMs`, since a bot
// already in the server registers its commands without its members hearing of it.
import { readable, type Readable } from 'svelte/store';
import type { SlashCommand } from '$core/records';
import type { IdMap } from '$core/stores';
import type { ServerCommands } from '../chat';

export const commandsStaleMs = 5_000;

export interface ServerCommandsDeps {
  list(serverId: number): Promise<SlashCommand[]>;
  // Each server's bots; an entry is replaced whole whenever they change.
  bots: Readable<IdMap<readonly unknown[]>>;
  now(): number;
}

export function createServerCommands(deps: ServerCommandsDeps): (serverId: number) => ServerCommands {
  return (serverId) => {
    let loadedAt = -Infinity;
    // Only the latest load may set the list.
    let latest = 0;
    let set: ((list: SlashCommand[]) => void) | null = null;

    function load(): void {
      const run = ++latest;
      loadedAt = deps.now();
      void deps.list(serverId).then((list) => {
        if (run === latest) set?.(list);
      });
    }

    const commands = readable<SlashCommand[]>([], (setList) => {
      set = setList;
      let seen: unknown = null;
      const stop = deps.bots.subscribe((byServer) => {
        const bots = byServer[serverId];
        if (seen !== null && bots === seen) return;
        seen = bots ?? undefined;
        load();
      });
      return () => {
        stop();
        latest += 1;
        set = null;
      };
    });

    return {
      subscribe: commands.subscribe,
      refreshIfStale() {
        if (set && deps.now() - loadedAt >= commandsStaleMs) load();
      },
    };
  };
}
