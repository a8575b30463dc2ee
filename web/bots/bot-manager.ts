// The bot manager's rules, apart from its view: which names and handles it takes, what an edit
// sends, and which servers a bot may be added to.
import type { Server, User } from '$core/records';
import { canInServer } from '../servers';
import type { Bot, BotPatch, BotServer } from './bots.service';

export const maxNameLength = 32;
export const maxUsernameLength = 20;

export const isValidBotName = (name: string): boolean => {
  const length = name.trim().length;
  return length >= 2 && length <= maxNameLength;
};

export const cleanUsername = (username: string): string => username.trim().toLowerCase();

export const isValidBotUsername = (username: string): boolean => /^[a-z0-9_.]{3,20}$/.test(cleanUsername(username));

// What Save sends: only what changed, and the uploaded picture when one was chosen.
export function editPatch(bot: Bot, name: string, username: string, avatarMediaId: number | null): BotPatch {
  const patch: BotPatch = {};
  if (name.trim() !== bot.name) patch.name = name.trim();
  if (cleanUsername(username) !== bot.username) patch.username = cleanUsername(username);
  if (avatarMediaId !== null) patch.avatar_media_id = avatarMediaId;
  return patch;
}

// The servers the user may add a bot to (owner, administrator or manage-server) that it is not in.
export function eligibleServers(
  servers: readonly Server[],
  me: Pick<User, 'id'> | null,
  botServers: readonly BotServer[],
): Server[] {
  const inside = new Set(botServers.map((s) => Number(s.id)));
  return servers.filter(
    (s) =>
      !inside.has(Number(s.id)) && (canInServer(s, me?.id, 'administrator') || canInServer(s, me?.id, 'manageServer')),
  );
}

// A row as the list keeps it: a token never stays in it.
export const withoutToken = ({ token: _token, ...bot }: Bot): Bot => bot;

// The text keys of the dialog that shows a just-issued secret once.
export interface SecretTexts {
  title: string;
  body: string;
  copy: string;
  copied: string;
  warning: string;
}

export const tokenTexts: SecretTexts = {
  title: 'bots.tokenRevealTitle',
  body: 'bots.tokenRevealBody',
  copy: 'bots.copyToken',
  copied: 'bots.tokenCopied',
  warning: 'bots.tokenRevealWarn',
};

export const signingSecretTexts: SecretTexts = {
  title: 'bots.secretRevealTitle',
  body: 'bots.secretRevealBody',
  copy: 'bots.copySecret',
  copied: 'bots.secretCopied',
  warning: 'bots.secretRevealWarn',
};
