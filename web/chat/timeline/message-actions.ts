// What a row asks of the service about one message: edit, delete, react. None of these changes a
// list itself: the service's pushes, which reach this client too, do.
import type { ChatLink } from '$core/api/chat-link';

export interface MessageActionEvents {
  edit: 'message:edit' | 'channel:message:edit';
  delete: 'message:delete' | 'channel:message:delete';
  addReaction: 'message:reaction:add' | 'channel:message:reaction:add';
  removeReaction: 'message:reaction:remove' | 'channel:message:reaction:remove';
}

export function createMessageActions(link: ChatLink, events: MessageActionEvents) {
  return {
    // A blank text asks nothing.
    async editMessage(messageId: number, text: string): Promise<void> {
      const content = text.trim();
      if (content) await link.request(events.edit, { messageId, content }, 'toasts.editFailed');
    },
    async deleteMessage(messageId: number): Promise<void> {
      await link.request(events.delete, { messageId }, 'toasts.deleteFailed');
    },
    async addReaction(messageId: number, reaction: string): Promise<void> {
      await link.request(events.addReaction, { messageId, reaction }, 'toasts.reactionAddFailed');
    },
    async removeReaction(messageId: number, reaction: string): Promise<void> {
      await link.request(events.removeReaction, { messageId, reaction }, 'toasts.reactionRemoveFailed');
    },
  };
}

export type MessageActions = ReturnType<typeof createMessageActions>;
