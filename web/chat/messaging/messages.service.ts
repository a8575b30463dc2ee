// Direct and group chats over the chat socket: the conversation list, opening and closing chats,
// and their messages on the shared timeline (history pages, sends, the live pushes and what they
// count unread). The chat state itself lives in the shared stores.
import { derived, get, type Readable } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { newUuid } from '$core/api/device';
import { connectionState } from '$core/api/sockets';
import { isPositiveId } from '$core/api/payload';
import type { ChatTarget, Conversation, Message } from '$core/records';
import { failureText } from '$core/report-error';
import { appController } from '$core/session/app-controller';
import { setIfChanged } from '$core/store-maps';
import {
  activeChannelId,
  activeChat,
  activeServerId,
  chatKey,
  conversations,
  messagesByChat,
  user,
} from '$core/stores';
import { uploadMedia } from '$core/api/media.service';
import { createMessageActions } from '../timeline/message-actions';
import { normalizeMessage, type RawMessage } from '../timeline/message-normalise';
import {
  createOutbox,
  sendTimeoutMs,
  type MessageBody,
  type OutboxResult,
  type OutboxSendOptions,
} from '../timeline/outbox';
import { createTimeline, historyPageSize } from '../timeline/timeline';
import { arrivesUnread, countUnread, markSeen } from '$core/unread';
import { isConversation, isDmRow, isGroupRow, keepNewerTimes, touchRow } from './conversation-rows';
import { handleRateLimitError as pageRateLimitHandler, rateLimitWait } from './send-rate';

export interface MessagingDeps {
  link: ChatLink;
  handleRateLimitError: (error: unknown) => boolean;
  // Whether the chat socket is connected: sends wait in the outbox while it is not.
  connected: Readable<boolean>;
  upload: (file: File) => Promise<number>;
  newId: () => string;
}

type MessagingTarget = Extract<ChatTarget, { kind: 'dm' | 'group' }>;

// Encrypted conversations keep their own timeline; every operation here ignores them.
function isMessagingTarget(target: ChatTarget | null | undefined): target is MessagingTarget {
  return target?.kind === 'dm' || target?.kind === 'group';
}

const conversationOf = (target: MessagingTarget) =>
  target.kind === 'dm' ? { recipientId: target.userId } : { groupId: target.groupId };

export function createMessaging(deps: MessagingDeps) {
  const { link } = deps;
  let refreshRunning: Promise<void> | null = null;
  let refreshQueued: Promise<void> | null = null;
  // Bumped by `reset`: a conversation list asked for by the previous account is dropped.
  let generation = 0;

  const myId = (): number | undefined => get(user)?.id;

  // Own messages never count, whatever chat is shown.
  function countIfUnread(key: string, message: Message, fromMe: boolean): void {
    if (!fromMe && arrivesUnread({ chat: key })) countUnread({ chat: key }, message.id);
  }

  const deliver = (target: MessagingTarget, body: MessageBody) =>
    target.kind === 'dm'
      ? link.emitAck('message:send', { recipientId: target.userId, ...body }, sendTimeoutMs)
      : link.emitAck('group:message:send', { groupId: target.groupId, ...body }, sendTimeoutMs);

  const timeline = createTimeline<MessagingTarget, Message, string>({
    warnings: { newest: '[dms] history load failed:', older: '[dms] loadMore failed:' },
    list: messagesByChat,
    key: chatKey,
    fetchPage: (target, before) =>
      link.emitAck('messages:history', {
        ...conversationOf(target),
        limit: historyPageSize,
        ...(before === undefined ? {} : { before }),
      }),
    normalize: normalizeMessage,
    arrivedMeanwhile: (target, messages) => {
      for (const message of messages) countIfUnread(chatKey(target), message, message.sender_id === myId());
    },
  });

  const touchConversation = (match: (row: Conversation) => boolean, time: string): void =>
    setIfChanged(conversations, (rows) => touchRow(rows, match, time));
  const hasDmRow = (partnerId: number): boolean => get(conversations).some(isDmRow(partnerId));

  async function fetchConversations(): Promise<void> {
    const gen = generation;
    try {
      const ack = await link.emitAck('conversations:list');
      if (gen !== generation) return;
      const rows = Array.isArray(ack?.conversations) ? ack.conversations.filter(isConversation) : [];
      conversations.set(keepNewerTimes(rows, get(conversations)));
    } catch (error) {
      console.warn('[dms] conversations refresh failed:', failureText(error));
    }
  }

  // A refresh asked for while one is out runs once more after it: the running one may have
  // been read before the change that asked for it.
  function refreshConversations(): Promise<void> {
    if (!refreshRunning) {
      const run = fetchConversations().finally(() => {
        if (refreshRunning === run) refreshRunning = null;
      });
      refreshRunning = run;
      return run;
    }
    refreshQueued ??= refreshRunning.then(() => {
      refreshQueued = null;
      return refreshConversations();
    });
    return refreshQueued;
  }

  async function loadHistory(target: ChatTarget): Promise<void> {
    if (isMessagingTarget(target)) await timeline.loadNewest(target);
  }

  // Whether older messages may remain.
  async function loadMoreHistory(target: ChatTarget): Promise<boolean> {
    return isMessagingTarget(target) ? timeline.loadOlder(target) : false;
  }

  async function retryHistory(target: ChatTarget): Promise<void> {
    if (isMessagingTarget(target)) await timeline.retry(target);
  }

  // The stored message of a send, whenever its answer comes: into its chat, and its row first.
  function acceptSent(target: MessagingTarget, raw: RawMessage): Message {
    const message = normalizeMessage(raw);
    timeline.append(target, message);
    if (target.kind === 'group') {
      touchConversation(isGroupRow(target.groupId), message.created_at);
    } else {
      touchConversation(isDmRow(target.userId), message.created_at);
      if (!hasDmRow(target.userId)) void refreshConversations();
    }
    return message;
  }

  const outbox = createOutbox<MessagingTarget, Message>({
    connected: deps.connected,
    placeOf: chatKey,
    deliver,
    upload: (file) => deps.upload(file),
    accept: acceptSent,
    handleRateLimitError: deps.handleRateLimitError,
    rateLimitWait,
    newId: deps.newId,
  });

  async function sendMessage(
    target: ChatTarget,
    text: string,
    options: OutboxSendOptions = {},
  ): Promise<OutboxResult<Message>> {
    if (!isMessagingTarget(target)) return null;
    const gen = generation;
    const result = await outbox.send(target, text, options);
    return gen === generation ? result : null;
  }

  async function openChat(target: MessagingTarget): Promise<void> {
    activeServerId.set(null);
    activeChannelId.set(null);
    activeChat.set(target);
    markSeen({ chat: chatKey(target) });
    await timeline.ensureLoaded(target);
  }

  async function openDM(userId: number): Promise<void> {
    if (isPositiveId(userId)) await openChat({ kind: 'dm', userId });
  }

  async function openGroup(groupId: number): Promise<void> {
    if (isPositiveId(groupId)) await openChat({ kind: 'group', groupId });
  }

  function closeChat(): void {
    activeChat.set(null);
  }

  async function closeDMConversation(userId: number): Promise<void> {
    setIfChanged(conversations, (rows) =>
      rows.some(isDmRow(userId)) ? rows.filter((r) => !isDmRow(userId)(r)) : rows,
    );
    const open = get(activeChat);
    if (open?.kind === 'dm' && open.userId === userId) activeChat.set(null);
    try {
      await link.emitAck('conversation:hide', { otherUserId: userId });
    } catch (error) {
      console.warn('[dms] hide conversation failed:', failureText(error));
      await refreshConversations();
    }
  }

  // A direct message pushed with this user as sender was sent from another of this user's
  // devices: it belongs to the chat with its recipient.
  function receiveDirectMessage(senderId: number, recipientId: number | null, raw: RawMessage): void {
    const own = senderId === myId();
    const partnerId = own ? recipientId : senderId;
    if (partnerId === null || !isPositiveId(partnerId) || (own && partnerId === senderId)) return;
    const target: MessagingTarget = { kind: 'dm', userId: partnerId };
    const message = normalizeMessage(raw);
    if (timeline.append(target, message)) countIfUnread(chatKey(target), message, own);
    touchConversation(isDmRow(partnerId), message.created_at);
    if (!hasDmRow(partnerId)) void refreshConversations();
  }

  function receiveGroupMessage(groupId: number, senderId: number, raw: RawMessage): void {
    const target: MessagingTarget = { kind: 'group', groupId };
    const message = normalizeMessage(raw);
    if (timeline.append(target, message)) countIfUnread(chatKey(target), message, senderId === myId());
    // A missing group row is the groups service's to add.
    touchConversation(isGroupRow(groupId), message.created_at);
  }

  // Edit, deletion and reaction pushes name no chat: the message is changed wherever it is.
  const applyMessageEdited = (messageId: number, content: string, editedAt: string | null): void =>
    timeline.change(messageId, (m) => ({ ...m, content, edited_at: editedAt }));
  const applyMessageDeleted = (messageId: number): void => timeline.change(messageId, () => null);
  const applyReactionsUpdated = (messageId: number, reactions: Message['reactions']): void =>
    timeline.change(messageId, (m) => ({ ...m, reactions }));

  // Messages that this client made itself (a call log, for example); never counted unread.
  function injectLocalMessage(key: string, raw: RawMessage): void {
    const [kind, idText] = key.split(':');
    const id = Number(idText);
    if (!isPositiveId(id) || (kind !== 'dm' && kind !== 'group')) return;
    const message = normalizeMessage(raw);
    timeline.append(kind === 'dm' ? { kind, userId: id } : { kind, groupId: id }, message);
    touchConversation(kind === 'dm' ? isDmRow(id) : isGroupRow(id), message.created_at);
  }

  // Sign-out: the shared stores are reset with the account; this forgets the requests in flight.
  function reset(): void {
    generation += 1;
    timeline.reset();
    outbox.reset();
    refreshRunning = null;
    refreshQueued = null;
  }

  return {
    historyByChat: timeline.history,
    conversationFeed: (target: MessagingTarget) => timeline.feed(target),
    refreshConversations,
    loadHistory,
    loadMoreHistory,
    retryHistory,
    sendMessage,
    held: outbox.held,
    retryHeld: outbox.retry,
    discardHeld: outbox.discard,
    actions: createMessageActions(link, {
      edit: 'message:edit',
      delete: 'message:delete',
      addReaction: 'message:reaction:add',
      removeReaction: 'message:reaction:remove',
    }),
    openDM,
    openGroup,
    closeChat,
    closeDMConversation,
    injectLocalMessage,
    receiveDirectMessage,
    receiveGroupMessage,
    applyMessageEdited,
    applyMessageDeleted,
    applyReactionsUpdated,
    refreshLoadedChats: timeline.refreshAll,
    reset,
  };
}

export type Messaging = ReturnType<typeof createMessaging>;

export const messaging: Messaging = createMessaging({
  link: chatLink,
  handleRateLimitError: pageRateLimitHandler,
  connected: derived(connectionState, (state) => state === 'connected'),
  upload: async (file) => (await uploadMedia(file)).mediaId,
  newId: () => newUuid(),
});
appController.onSignOut(messaging.reset);
