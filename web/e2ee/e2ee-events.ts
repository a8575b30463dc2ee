// The pushes of encrypted conversations, bound once per page on the chat socket.
import { warn, type E2eeContext } from './e2ee-context';
import type { E2eeConversations } from './e2ee-conversations';
import type { E2eeMessaging } from './e2ee-messaging';
import { isConversationId, readInvite } from './e2ee-rows';
import type { E2eeSetup } from './e2ee-setup';

export interface PushSource {
  on(event: string, listener: (payload: unknown) => unknown): unknown;
}

const conversationIdOf = (payload: unknown): number | null => {
  const id = (payload as { conversation_id?: unknown } | null)?.conversation_id;
  return isConversationId(id) ? id : null;
};

export function bindPushes(
  ctx: E2eeContext,
  socket: PushSource,
  parts: { setup: E2eeSetup; messaging: E2eeMessaging; conversations: E2eeConversations },
): void {
  const { setup, messaging, conversations } = parts;
  // Steps on one conversation are serialised by its lock, not here. The listener's promise is
  // for tests to wait on; the socket ignores it.
  const on = (event: string, handle: (payload: unknown) => Promise<void> | void) =>
    socket.on(event, (payload) =>
      Promise.resolve()
        .then(() => handle(payload))
        .catch((error) => warn(`${event} failed`, error)),
    );
  const refresh = () => conversations.refreshE2eeConversations();
  const wipeThenRefresh = async (payload: unknown) => {
    const id = conversationIdOf(payload);
    if (id !== null) await conversations.wipeE2eeConversation(id);
    await refresh();
  };

  on('e2ee:invite:incoming', (payload) => {
    const invite = readInvite(payload, ctx.nowSeconds());
    if (!invite) return warn('malformed invite dropped');
    ctx.stores.invites.update((list) =>
      list.some((i) => i.conversation_id === invite.conversation_id) ? list : [...list, invite],
    );
  });
  on('e2ee:invite:cancelled', (payload) => {
    const id = conversationIdOf(payload);
    ctx.stores.invites.update((list) => list.filter((i) => i.conversation_id !== id));
  });
  on('e2ee:conversation:accepted', (payload) => setup.handleAccepted(payload));
  on('e2ee:conversation:rejected', wipeThenRefresh);
  on('e2ee:conversation:revoked', wipeThenRefresh);
  on('e2ee:conversation:deleted', wipeThenRefresh);
  on('e2ee:conversation:delete:requested', refresh);
  on('e2ee:conversation:delete:rejected', refresh);
  on('e2ee:message:received', (payload) => messaging.handleIncomingE2eeMessage(payload, false));
  on('e2ee:message:sent', (payload) => messaging.handleIncomingE2eeMessage(payload, true));
}
