// The members of a server: the list the member panel and the channel view read, and removing
// someone by kick or ban. The service decides who may; a refusal comes back as its text.
import type { Activity, ServerMember } from '$core/records';
import { serverMembersByServer, toasts } from '$core/stores';
import { reportError } from '$core/report-error';
import { translate } from '../i18n';
import { chatLink, type ChatLink } from './chat-link';
import { memberFromPush } from './server-events';
import { toId } from './server-state';

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

function memberOf(raw: unknown): ServerMember | null {
  if (!isRecord(raw)) return null;
  const id = toId(raw.id);
  if (id === null) return null;
  const activity =
    isRecord(raw.activity) && typeof raw.activity.name === 'string' ? (raw.activity as unknown as Activity) : null;
  return { ...memberFromPush(raw, id), activity };
}

export function createMembersService(link: ChatLink) {
  // The list becomes the server's entry; a failure leaves an empty one, which the next
  // "server:members" request replaces.
  async function loadServerMembers(serverId: number): Promise<ServerMember[]> {
    let members: ServerMember[] = [];
    try {
      const ack = await link.emitAck<{ members?: unknown }>('server:members', { serverId });
      members = Array.isArray(ack?.members)
        ? ack.members.map(memberOf).filter((m): m is ServerMember => m !== null)
        : [];
    } catch (error) {
      reportError(error, 'toasts.membersLoadFailed');
    }
    serverMembersByServer.update((map) => ({ ...map, [serverId]: members }));
    return members;
  }

  // The "server:member-left" push takes the member out of every list.
  async function removeMember(event: string, payload: object, doneKey: string, failKey: string): Promise<boolean> {
    try {
      await link.emitAck(event, payload);
    } catch (error) {
      reportError(error, failKey);
      return false;
    }
    toasts.push({ kind: 'success', message: translate(doneKey) });
    return true;
  }

  const kickMember = (serverId: number, userId: number): Promise<boolean> =>
    removeMember('server:kick', { serverId, targetUserId: userId }, 'toasts.memberKicked', 'toasts.kickFailed');

  const banMember = (serverId: number, userId: number, reason = ''): Promise<boolean> =>
    removeMember('server:ban', { serverId, targetUserId: userId, reason }, 'toasts.memberBanned', 'toasts.banFailed');

  return { loadServerMembers, kickMember, banMember };
}

export const { loadServerMembers, kickMember, banMember } = createMembersService(chatLink);
