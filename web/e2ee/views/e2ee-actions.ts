// What the encrypted-conversation views do on a click: the e2ee operation, then the toast,
// confirmation or error line the user sees. The operations themselves are the e2ee module's.
import type { Writable } from 'svelte/store';
import type { ChatTarget } from '$core/records';
import type { ToastInput } from '$core/stores';
import type { ConfirmOptions } from '$kit/dialogs/dialogs';
import type { E2eeConversation, E2eeInvite } from '../e2ee-records';
import type { E2ee } from '../e2ee.service';
import { deleteNeedsApproval, startErrorKey } from './e2ee-view-model';

export interface E2eeActionDeps {
  e2ee: Pick<
    E2ee,
    | 'acceptE2eeInvite'
    | 'rejectE2eeInvite'
    | 'deleteE2eeConversation'
    | 'approveE2eeDelete'
    | 'rejectE2eeDelete'
    | 'setE2eeVerified'
    | 'acceptE2eePeerKey'
    | 'startE2eeConversation'
  >;
  toast: (input: ToastInput) => unknown;
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  activeChat: Writable<ChatTarget | null>;
  translate: (key: string) => string;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));
const codeOf = (error: unknown): string => {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' && code ? code : messageOf(error);
};

export function createE2eeActions(deps: E2eeActionDeps) {
  const { e2ee, toast, translate } = deps;
  const danger = (error: unknown) => toast({ kind: 'danger', message: messageOf(error) });

  return {
    async acceptInvite(invite: E2eeInvite): Promise<void> {
      try {
        await e2ee.acceptE2eeInvite(invite);
        toast({ kind: 'success', message: translate('e2ee.toasts.accepted') });
      } catch {
        toast({ kind: 'danger', message: translate('e2ee.toasts.acceptFailed') });
      }
    },

    async rejectInvite(invite: E2eeInvite): Promise<void> {
      await e2ee.rejectE2eeInvite(invite.conversation_id).catch(() => undefined);
    },

    async deleteConversation(conversation: E2eeConversation): Promise<void> {
      const confirmed = await deps.confirm({
        title: translate('e2ee.delete.confirmTitle'),
        message: translate(
          deleteNeedsApproval(conversation) ? 'e2ee.delete.confirmBodyActive' : 'e2ee.delete.confirmBodyTombstone',
        ),
        variant: 'danger',
        confirmLabel: translate('e2ee.delete.confirmAction'),
      });
      if (!confirmed) return;
      try {
        const outcome = await e2ee.deleteE2eeConversation(conversation.id);
        if (outcome === 'pending_peer') toast({ kind: 'info', message: translate('e2ee.delete.pendingPeer') });
      } catch (error) {
        toast({ kind: 'danger', message: `${translate('e2ee.delete.failed')} (${messageOf(error)})` });
      }
    },

    // Approve, keep or withdraw a deletion request; a failure is a danger toast.
    async answerDeletion(conversation: E2eeConversation, approve: boolean): Promise<void> {
      try {
        if (approve) await e2ee.approveE2eeDelete(conversation.id);
        else await e2ee.rejectE2eeDelete(conversation.id);
      } catch (error) {
        danger(error);
      }
    },

    // True when the mark was stored.
    async setVerified(conversation: E2eeConversation, verified: boolean): Promise<boolean> {
      try {
        await e2ee.setE2eeVerified(conversation.id, verified);
        return true;
      } catch (error) {
        danger(error);
        return false;
      }
    },

    async acceptNewKey(conversation: E2eeConversation): Promise<void> {
      await e2ee.acceptE2eePeerKey(conversation.id).catch(danger);
    },

    // True when the invite went out; the new conversation is then open.
    async startWith(peerUserId: number): Promise<boolean> {
      try {
        const conversationId = await e2ee.startE2eeConversation(peerUserId);
        toast({ kind: 'success', message: translate('e2ee.start.sent') });
        deps.activeChat.set({ kind: 'e2ee', convId: conversationId });
        return true;
      } catch (error) {
        const code = codeOf(error);
        const key = startErrorKey(code);
        console.error('[e2ee] invite failed', peerUserId, code);
        toast({ kind: 'danger', message: key ? translate(key) : `${translate('e2ee.start.failed')} (${code})` });
        return false;
      }
    },
  };
}

export type E2eeActions = ReturnType<typeof createE2eeActions>;
