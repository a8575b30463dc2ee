// The pushes of encrypted conversations on the chat socket.
import type { ChatPushes, PushHandlers } from '$core/api/protocol';
import { warn, type E2eeContext } from './e2ee-context';
import type { E2eeConversations } from './e2ee-conversations';
import type { E2eeMessaging } from './e2ee-messaging';
import { isConversationId, readInvite } from './e2ee-rows';
import type { E2eeSetup } from './e2ee-setup';
import { deviceNotice } from './peer-devices';
import { inviteDevice } from './session-setup';

type E2eeEvent = Extract<keyof ChatPushes, `e2ee:${string}`>;
// Each handler settles once its work is done (tests wait on it; the socket ignores it).
export type E2eePushHandlers = { readonly [E in E2eeEvent]: (payload: ChatPushes[E]) => Promise<void> };

const conversationIdOf = (payload: { conversation_id?: unknown }): number | null =>
  isConversationId(payload.conversation_id) ? payload.conversation_id : null;

export function e2eePushHandlers(
  ctx: E2eeContext,
  parts: { setup: E2eeSetup; messaging: E2eeMessaging; conversations: E2eeConversations },
): E2eePushHandlers {
  const { setup, messaging, conversations } = parts;
  // Steps on one conversation are serialised by its lock, not here.
  const guarded =
    <P>(event: E2eeEvent, handle: (payload: P) => Promise<void> | void) =>
    (payload: P): Promise<void> =>
      Promise.resolve()
        .then(() => handle(payload))
        .catch((error) => warn(`${event} failed`, error));
  const refresh = () => conversations.refreshE2eeConversations();
  const wipeThenRefresh = async (payload: { conversation_id?: unknown }) => {
    const id = conversationIdOf(payload);
    if (id !== null) await conversations.wipeE2eeConversation(id);
    await refresh();
  };

  return {
    'e2ee:invite:incoming': guarded('e2ee:invite:incoming', async (payload) => {
      const read = readInvite(payload, ctx.nowSeconds());
      if (!read) return warn('malformed invite dropped');
      // The card says what this device knows of the inviting device before the user accepts.
      const invite = { ...read, device_notice: await deviceNotice(await ctx.vault(), inviteDevice(read)) };
      ctx.stores.invites.update((list) =>
        list.some((i) => i.conversation_id === invite.conversation_id) ? list : [...list, invite],
      );
    }),
    'e2ee:invite:cancelled': guarded('e2ee:invite:cancelled', (payload: { conversation_id?: unknown }) => {
      const id = conversationIdOf(payload);
      ctx.stores.invites.update((list) => list.filter((i) => i.conversation_id !== id));
    }),
    'e2ee:conversation:accepted': guarded('e2ee:conversation:accepted', (payload) => setup.handleAccepted(payload)),
    'e2ee:conversation:rejected': guarded('e2ee:conversation:rejected', wipeThenRefresh),
    'e2ee:conversation:revoked': guarded('e2ee:conversation:revoked', wipeThenRefresh),
    'e2ee:conversation:deleted': guarded('e2ee:conversation:deleted', wipeThenRefresh),
    'e2ee:conversation:delete:requested': guarded('e2ee:conversation:delete:requested', refresh),
    'e2ee:conversation:delete:rejected': guarded('e2ee:conversation:delete:rejected', refresh),
    'e2ee:message:received': guarded('e2ee:message:received', (payload) =>
      messaging.handleIncomingE2eeMessage(payload, false),
    ),
    'e2ee:message:sent': guarded('e2ee:message:sent', (payload) => messaging.handleIncomingE2eeMessage(payload, true)),
  };
}
