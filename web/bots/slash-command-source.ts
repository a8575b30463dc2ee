// The slash commands of a server's bots as a channel's composer reaches them.
import { serverBotsByServer } from '$core/stores';
import type { SlashCommandSource } from '../chat';
import { bots } from './bots.service';
import { createServerCommands } from './server-commands';

export const slashCommands: SlashCommandSource = {
  commands: createServerCommands({
    list: (serverId) => bots.listServerCommands(serverId),
    bots: serverBotsByServer,
    now: () => Date.now(),
  }),
  invoke: (request) => bots.invokeCommand(request),
};
