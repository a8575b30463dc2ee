// The members of a server: the list the member panel and the channel view read, and removing
// someone by kick or ban. The service decides who may; a refusal comes back as its text.
import { get } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, toId } from '$core/api/payload';
import type { ChatAck } from '$core/api/protocol';
import type { Activity, ServerMember } from '$core/records';
import { failureText } from '$core/report-error';
import { serverMembersByServer, toasts } from '$core/stores';
import { translate } from '../i18n';
import { memberFromPush } from './server-events';

export interface MembersDeps {
  link: ChatLink;
}

function memberOf(raw: unknown): ServerMember | null {
  if (!isRecord(raw)) return null;
  const id = toId(raw.id);
  if (id === null) return null;
  const activity =
    isRecord(raw.activity) && typeof raw.activity.name === 'string' ? (raw.activity as unknown as Activity) : null;
  return { ...memberFromPush(raw, id), activity };
}

const membersIn = (ack: ChatAck<'server:members'>): ServerMember[] =>
  Array.isArray(ack?.members) ? ack.members.map(memberOf).filter((m): m is ServerMember => m !== null) : [];

export function createMembersService({ link }: MembersDeps) {
  const setMembers = (serverId: number, members: ServerMember[]): void =>
    serverMembersByServer.update((map) => ({ ...map, [serverId]: members }));

  // The list becomes the server's entry. A failure (shown as a toast) leaves the server without
  // one, so that nobody takes an empty list for the members; null then.
  async function loadServerMembers(serverId: number): Promise<ServerMember[] | null> {
    const answer = await link.request('server:members', { serverId }, 'toasts.membersLoadFailed');
    if (!answer.ok) return null;
    const members = membersIn(answer.ack);
    setMembers(serverId, members);
    return members;
  }

  // On a reconnection: every list loaded so far, again, since joins, departures and role changes
  // pushed while the chat socket was down never arrived. A failed reload keeps the list it had.
  async function reloadLoadedMembers(): Promise<void> {
    const loaded = Object.keys(get(serverMembersByServer)).map(Number);
    await Promise.all(
      loaded.map(async (serverId) => {
        try {
          const members = membersIn(await link.emitAck('server:members', { serverId }));
          if (serverId in get(serverMembersByServer)) setMembers(serverId, members);
        } catch (error) {
          console.warn('[servers] members reload failed:', failureText(error));
        }
      }),
    );
  }

  // The "server:member-left" push takes the member out of every list.
  async function removeMember(request: Promise<{ ok: boolean }>, doneKey: string): Promise<boolean> {
    const { ok } = await request;
    if (ok) toasts.push({ kind: 'success', message: translate(doneKey) });
    return ok;
  }

  const kickMember = (serverId: number, userId: number): Promise<boolean> =>
    removeMember(
      link.request('server:kick', { serverId, targetUserId: userId }, 'toasts.kickFailed'),
      'toasts.memberKicked',
    );

  const banMember = (serverId: number, userId: number, reason = ''): Promise<boolean> =>
    removeMember(
      link.request('server:ban', { serverId, targetUserId: userId, reason }, 'toasts.banFailed'),
      'toasts.memberBanned',
    );

  return { loadServerMembers, reloadLoadedMembers, kickMember, banMember };
}

export type MemberService = ReturnType<typeof createMembersService>;

export const memberService: MemberService = createMembersService({ link: chatLink });
