// Invites: previews (cached), the latest invite of a server, new invites, and the server's
// custom invite code. Joining by code is the server service's.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, textOrNull } from '$core/api/payload';
import { publicChatUrl } from '$core/api/service-config';
import { failureText } from '$core/report-error';
import { appController } from '$core/session/app-controller';
import { translate } from '../i18n';

export interface InvitePreview {
  serverId: number;
  serverName: string;
  // "/api/media/<id>", another URL, or empty.
  serverIconUrl: string;
  memberCount: number;
  onlineCount: number;
  isMember: boolean;
}

export interface Invite {
  code: string;
  expiresAt: string | null;
}

export interface CodeCheck {
  available: boolean;
  reason: string | null;
  code: string | null;
}

export type VanityResult = { success: true; code: string } | { success: false; error: string };

export interface InviteChoice<T> {
  readonly id: string;
  // Text key of the label.
  readonly labelKey: string;
  readonly value: T;
}

// Days are sent as the fraction they are (30 minutes is 30/1440); 0 means never.
export const inviteExpiryChoices: readonly InviteChoice<number>[] = [
  { id: '30m', labelKey: 'invite.expiry30m', value: 30 / 1440 },
  { id: '1h', labelKey: 'invite.expiry1h', value: 1 / 24 },
  { id: '6h', labelKey: 'invite.expiry6h', value: 0.25 },
  { id: '12h', labelKey: 'invite.expiry12h', value: 0.5 },
  { id: '1d', labelKey: 'invite.expiry1d', value: 1 },
  { id: '7d', labelKey: 'invite.expiry7d', value: 7 },
  { id: '30d', labelKey: 'invite.expiry30d', value: 30 },
  { id: 'never', labelKey: 'invite.expiryNever', value: 0 },
];

// 0 means no limit.
export const inviteUsesChoices: readonly InviteChoice<number>[] = [
  { id: '1', labelKey: 'invite.uses1', value: 1 },
  { id: '5', labelKey: 'invite.uses5', value: 5 },
  { id: '10', labelKey: 'invite.uses10', value: 10 },
  { id: '25', labelKey: 'invite.uses25', value: 25 },
  { id: '50', labelKey: 'invite.uses50', value: 50 },
  { id: '100', labelKey: 'invite.uses100', value: 100 },
  { id: 'inf', labelKey: 'invite.usesInf', value: 0 },
];

export const defaultInviteExpiry = '7d';
export const defaultInviteUses = 'inf';

const choose = <T>(choices: readonly InviteChoice<T>[], id: string, fallback: string): InviteChoice<T> =>
  choices.find((c) => c.id === id) ?? choices.find((c) => c.id === fallback)!;

export const inviteExpiryChoice = (id: string): InviteChoice<number> =>
  choose(inviteExpiryChoices, id, defaultInviteExpiry);
export const inviteUsesChoice = (id: string): InviteChoice<number> => choose(inviteUsesChoices, id, defaultInviteUses);

export const inviteLink = (code: string): string => `${publicChatUrl}/invite/${code}`;

export const previewHitMs = 300_000;
export const previewMissMs = 30_000;
const CHECK_FAILED = 'Check failed';

function previewOf(value: unknown): InvitePreview | null {
  if (!isRecord(value)) return null;
  const serverId = Number(value.serverId);
  if (!Number.isFinite(serverId)) return null;
  return {
    serverId,
    serverName: textOrNull(value.serverName) ?? '',
    serverIconUrl: textOrNull(value.serverIconUrl) ?? '',
    memberCount: Number(value.memberCount) || 0,
    onlineCount: Number(value.onlineCount) || 0,
    isMember: value.isMember === true,
  };
}

export interface InviteServiceDeps {
  link: ChatLink;
  now: () => number;
}

export function createInviteService(deps: InviteServiceDeps) {
  const { link } = deps;
  // Trimmed code → the time of the request and its answer (null for a miss); entries are
  // replaced when asked again and dropped only at sign-out.
  const previewCache = new Map<string, { ts: number; data: InvitePreview | null }>();

  async function getInvitePreview(text: string): Promise<InvitePreview | null> {
    const code = String(text ?? '').trim();
    if (!code) return null;
    const cached = previewCache.get(code);
    if (cached && deps.now() - cached.ts < (cached.data ? previewHitMs : previewMissMs)) return cached.data;
    const ts = deps.now();
    let data: InvitePreview | null = null;
    try {
      const ack = await link.emitAck('invite:preview', { code });
      data = previewOf(ack?.preview);
    } catch {
      // An invalid or expired code: remembered as a miss.
    }
    previewCache.set(code, { ts, data });
    return data;
  }

  async function getLatestInvite(serverId: number): Promise<Invite | null> {
    try {
      const ack = await link.emitAck('invite:latest', { serverId });
      const invite = ack?.invite;
      if (!isRecord(invite)) return null;
      const code = textOrNull(invite.code);
      return code ? { code, expiresAt: textOrNull(invite.expiresAt) } : null;
    } catch {
      return null;
    }
  }

  async function createInvite(serverId: number, expiresInDays = 1, maxUses = 0): Promise<Invite | null> {
    const payload = { serverId, expiresInDays, maxUses };
    const answer = await link.request('invite:create', payload, 'toasts.inviteCreateFailed');
    const code = answer.ok ? textOrNull(answer.ack?.code) : null;
    return answer.ok && code ? { code, expiresAt: textOrNull(answer.ack?.expiresAt) } : null;
  }

  // Never fails: a refusal or a failure reads as taken, with its reason.
  async function checkInviteCode(code: string, serverId?: number): Promise<CodeCheck> {
    const payload = serverId === undefined ? { code } : { code, serverId };
    try {
      const ack = await link.emitAck('invite:check', payload);
      return { available: ack?.available === true, reason: textOrNull(ack?.reason), code: textOrNull(ack?.code) };
    } catch (error) {
      return { available: false, reason: failureText(error) || CHECK_FAILED, code: null };
    }
  }

  async function setVanityCode(serverId: number, code: string): Promise<VanityResult> {
    try {
      const ack = await link.emitAck('invite:vanity:set', { serverId, code });
      if (ack?.success) return { success: true, code: textOrNull(ack.code) ?? code };
      return { success: false, error: translate('toasts.errorGeneric') };
    } catch (error) {
      return { success: false, error: failureText(error) || translate('toasts.errorGeneric') };
    }
  }

  async function clearVanityCode(serverId: number): Promise<boolean> {
    const answer = await link.request('invite:vanity:clear', { serverId }, 'toasts.errorGeneric');
    return answer.ok && Boolean(answer.ack?.success);
  }

  // Sign-out: previews say whether the old account was a member.
  function reset(): void {
    previewCache.clear();
  }

  return { getInvitePreview, getLatestInvite, createInvite, checkInviteCode, setVanityCode, clearVanityCode, reset };
}

export type InviteService = ReturnType<typeof createInviteService>;

export const inviteService: InviteService = createInviteService({ link: chatLink, now: () => Date.now() });
appController.onSignOut(inviteService.reset);
