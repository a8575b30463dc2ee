// The owner's bots and the bots of a server, over the chat service's REST interface. A failure is
// shown as a danger toast with the service's text (or the fallback) and gives the failure value;
// the server's lists fail silently, to empty ones.
import { ApiError, rest as pageRest, type RestShortcuts } from '$core/api/rest-client';
import { isRecord, recordsWithId, textOrNull, toId } from '$core/api/payload';
import type { ServerBot, SlashCommand } from '$core/records';
import { reportError } from '$core/report-error';

export interface Bot {
  id: number;
  name: string;
  username: string;
  avatar_url: string | null;
  token_prefix?: string;
  // Only in the answers of creation and token regeneration: shown once.
  token?: string;
  event_url: string | null;
  events_enabled: boolean;
}

export interface BotEventConfig {
  event_url: string | null;
  events_enabled: boolean;
  // Only when the service has just issued it: shown once.
  event_secret?: string;
}

export interface BotServer {
  id: number;
  name: string;
}

export interface BotPatch {
  name?: string;
  username?: string;
  avatar_media_id?: number;
  remove_avatar?: true;
}

export type EventConfigBody = { event_url: string | null; events_enabled: boolean } | { regenerate_secret: true };

export interface CommandInvocation {
  serverId: number;
  channelId: number;
  botId: number;
  command: string;
  options: { text?: string };
}

export interface BotsDeps {
  rest: RestShortcuts;
}

const botOf = (raw: unknown): Bot | null => (isRecord(raw) && toId(raw.id) !== null ? (raw as unknown as Bot) : null);

const listIn = <T>(answer: unknown, field: string): T[] => (isRecord(answer) ? recordsWithId<T>(answer[field]) : []);

const commandsIn = (answer: unknown): SlashCommand[] =>
  isRecord(answer) && Array.isArray(answer.commands)
    ? answer.commands.filter(
        (c): c is SlashCommand => isRecord(c) && typeof c.name === 'string' && typeof c.bot_id === 'number',
      )
    : [];

function eventConfigOf(raw: unknown): BotEventConfig | null {
  if (!isRecord(raw)) return null;
  const secret = textOrNull(raw.event_secret);
  return {
    event_url: textOrNull(raw.event_url),
    events_enabled: raw.events_enabled === true,
    ...(secret ? { event_secret: secret } : {}),
  };
}

// A refusal that carries no text of the service's shows the call's own fallback, not a status.
function shownFailure(error: unknown): unknown {
  if (!(error instanceof ApiError) || error.status === 0) return error;
  const data = isRecord(error.data) ? error.data : {};
  return textOrNull(data.error) || textOrNull(data.message) ? error : null;
}

export function createBots({ rest }: BotsDeps) {
  // What `read` makes of the service's answer, or `failed`; a failure is shown when a fallback
  // text is named.
  async function call<T>(
    request: () => Promise<unknown>,
    read: (answer: unknown) => T,
    failed: T,
    fallbackKey?: string,
  ): Promise<T> {
    try {
      return read(await request());
    } catch (error) {
      if (fallbackKey) reportError(shownFailure(error), fallbackKey);
      return failed;
    }
  }
  const bot = (answer: unknown): Bot | null => (isRecord(answer) ? botOf(answer.bot) : null);
  const ok = (): boolean => true;
  const path = (id: number, rest = ''): string => `/api/bots/${encodeURIComponent(id)}${rest}`;

  return {
    listMyBots: (): Promise<Bot[]> =>
      call(
        () => rest.get('/api/bots/me'),
        (a) => listIn<Bot>(a, 'bots'),
        [],
        'toasts.botsLoadFailed',
      ),
    createBot: (name: string, username: string): Promise<Bot | null> =>
      call(() => rest.post('/api/bots', { name, username }), bot, null, 'toasts.botCreateFailed'),
    updateBot: (id: number, patch: BotPatch): Promise<Bot | null> =>
      call(() => rest.patch(path(id), patch), bot, null, 'toasts.botUpdateFailed'),
    regenerateBotToken: (id: number): Promise<Bot | null> =>
      call(() => rest.post(path(id, '/regenerate-token')), bot, null, 'toasts.tokenRegenFailed'),
    deleteBot: (id: number): Promise<boolean> => call(() => rest.delete(path(id)), ok, false, 'toasts.botDeleteFailed'),
    listBotServers: (id: number): Promise<BotServer[]> =>
      call(
        () => rest.get(path(id, '/servers')),
        (a) => listIn<BotServer>(a, 'servers'),
        [],
        'toasts.botServersLoadFailed',
      ),
    addBotToServer: (id: number, serverId: number): Promise<boolean> =>
      call(() => rest.post(path(id, '/add-to-server'), { serverId }), ok, false, 'toasts.botAddFailed'),
    removeBotFromServer: (id: number, serverId: number): Promise<boolean> =>
      call(() => rest.post(path(id, '/leave-server'), { serverId }), ok, false, 'toasts.botRemoveFailed'),
    updateBotEventConfig: (id: number, body: EventConfigBody): Promise<BotEventConfig | null> =>
      call(() => rest.post(path(id, '/event-config'), body), eventConfigOf, null, 'toasts.botUpdateFailed'),
    listServerCommands: (serverId: number): Promise<SlashCommand[]> =>
      call(() => rest.get(`/api/bots/server/${encodeURIComponent(serverId)}/commands`), commandsIn, []),
    invokeCommand: (request: CommandInvocation): Promise<boolean> =>
      call(() => rest.post('/api/bots/commands/invoke', request), ok, false, 'toasts.commandFailed'),
    listServerBots: (serverId: number): Promise<ServerBot[]> =>
      call(
        () => rest.get(`/api/bots/server/${encodeURIComponent(serverId)}/list`),
        (a) => listIn<ServerBot>(a, 'bots'),
        [],
      ),
  };
}

export type BotsService = ReturnType<typeof createBots>;

export const bots = createBots({ rest: pageRest });
