// Slash commands in a server channel's composer: which of the server's commands the text calls
// up, and which one a sent text runs. The bots area offers the commands and runs them.
import type { Readable } from 'svelte/store';
import type { SlashCommand } from '$core/records';

export const maxShownCommands = 8;

// The commands one server's bots offer, kept up to date while subscribed.
export interface ServerCommands extends Readable<SlashCommand[]> {
  // Asks again when the list is no longer fresh (the user is typing a slash).
  refreshIfStale(): void;
}

// How a channel's composer reaches the bots of its server.
export interface SlashCommandSource {
  commands(serverId: number): ServerCommands;
  // True once the service took it; a failure has been shown.
  invoke(request: {
    serverId: number;
    channelId: number;
    botId: number;
    command: string;
    options: { text?: string };
  }): Promise<boolean>;
}

// The word typed after a lone slash (the whole text, without spaces); null for any other text.
export function slashQuery(draft: string): string | null {
  const match = /^\/(\S*)$/.exec(draft);
  return match ? match[1] : null;
}

// The commands whose names begin with the query, in the server's order, at most eight.
export function matchCommands(commands: readonly SlashCommand[], query: string): SlashCommand[] {
  const wanted = query.toLowerCase();
  return commands.filter((c) => c.name.startsWith(wanted)).slice(0, maxShownCommands);
}

// The command a sent text runs, "/name rest": the command of that name, with the rest trimmed.
export function commandCall(
  text: string,
  commands: readonly SlashCommand[],
): { command: SlashCommand; text: string } | null {
  const match = /^\/(\S+)(?:\s+([\s\S]*))?$/.exec(text.trim());
  if (!match) return null;
  const name = match[1].toLowerCase();
  const command = commands.find((c) => c.name === name);
  return command ? { command, text: (match[2] ?? '').trim() } : null;
}

export const commandKey = (command: SlashCommand): string => `${command.bot_id}:${command.name}`;
