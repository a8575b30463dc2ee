// The slash commands of a server's bots as a channel's composer reaches them.
import type { SlashCommandSource } from '../chat/views/composer/slash-commands';
import { bots } from './bots.service';

export const slashCommands: SlashCommandSource = {
  list: (serverId) => bots.listServerCommands(serverId),
  invoke: (request) => bots.invokeCommand(request),
};
