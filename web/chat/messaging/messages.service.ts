// Direct and group chats over the chat socket: the conversation list, history pages, sends,
// edits, deletions, reactions, unread counts and the live pushes. The chat state itself lives
// in the shared stores; this module keeps only what a request in flight needs.
import { get, readonly, writable, type Writable } from 'svelte/store';
import { emitAck as chatEmitAck } from '$core/api/sockets';
import type { ChatTarget, Conversation, Message } from '$core/records';
import { appController } from '$core/session/app-controller';
import {
  activeChannelId,
  activeChat,
  activeServerId,
  chatKey,
  conversations,
  firstUnreadByChat,
  messagesByChat,
  unreadByChat,
  user,
  type ChatKeyMap,
} from '$core/stores';
import { failureText, reportError } from '$core/report-error';
import { appendUnique, applyChanges, changeEverywhere, mergePage, type MessageChange } from './message-lists';
import { isRawMessage, normalizeMessage, normalizePage, type RawMessage } from './message-normalise';
import { handleRateLimitError as pageRateLimitHandler } from './send-rate';

export const historyPageSize = 50;
export const sendTimeoutMs = 15_000;
// The content of a message that carries only media; views treat it as empty.
export const mediaOnlyContent = '\u200b';

export type EmitAck = typeof chatEmitAck;

export interface MessagingDeps {
  emitAck: EmitAck;
  handleRateLimitError: (error: unknown) => boolean;
}

export interface HistoryState {
  // 'error' after a failed page, until a retry starts; the view then offers the retry instead
  // of showing the start of the conversation.
  status: 'loading' | 'ready' | 'error';
  // The newest page has been merged in; older ones come through `loadMoreHistory`.
  loaded: boolean;
  hasMore: boolean;
  error: string | null;
}

export interface SendOptions {
  replyToId?: number | null;
  mediaIds?: readonly number[];
}

type MessagingTarget = Extract<ChatTarget, { kind: 'dm' | 'group' }>;

interface HistoryAck {
  messages?: unknown;
  hasMore?: unknown;
}

const UNLOADED: HistoryState = { status: 'ready', loaded: false, hasMore: false, error: null };

function isMessagingTarget(target: ChatTarget | null | undefined): target is MessagingTarget {
  return target?.kind === 'dm' || target?.kind === 'group';
}

function isPositiveId(id: number): boolean {
  return Number.isFinite(id) && id > 0;
}

function isConversation(row: unknown): row is Conversation {
  const type = (row as { type?: unknown } | null)?.type;
  return typeof row === 'object' && row !== null && (type === 'dm' || type === 'group');
}

const isDmRow =
  (partnerId: number) =>
  (row: Conversation): boolean =>
    row.type === 'dm' && row.other_user_id === partnerId;
const isGroupRow =
  (groupId: number) =>
  (row: Conversation): boolean =>
    row.type === 'group' && row.id === groupId;

function sameRow(a: Conversation, b: Conversation): boolean {
  return a.type === 'dm' ? isDmRow(a.other_user_id)(b) : isGroupRow(a.id)(b);
}

function isLater(a: string | null, b: string | null): boolean {
  const ta = a === null ? NaN : Date.parse(a);
  const tb = b === null ? NaN : Date.parse(b);
  return Number.isFinite(ta) && (!Number.isFinite(tb) || ta > tb);
}

// The service's list, except that rows a push moved forward while the request was out keep
// their newer time and stay in front.
function keepNewerTimes(fresh: readonly Conversation[], current: readonly Conversation[]): Conversation[] {
  const moved: Conversation[] = [];
  const rest: Conversation[] = [];
  for (const row of fresh) {
    const mine = current.find((c) => sameRow(row, c));
    if (mine && isLater(mine.last_message_at, row.last_message_at)) {
      moved.push({ ...row, last_message_at: mine.last_message_at });
    } else {
      rest.push(row);
    }
  }
  moved.sort((a, b) => Date.parse(b.last_message_at ?? '') - Date.parse(a.last_message_at ?? ''));
  return [...moved, ...rest];
}

// Sets a store only when the new value is a different object; svelte counts every object
// assignment as a change.
function replace<T>(store: Writable<T>, next: (current: T) => T): void {
  const current = get(store);
  const value = next(current);
  if (value !== current) store.set(value);
}

export function createMessaging(deps: MessagingDeps) {
  const history = writable<ChatKeyMap<HistoryState>>({});
  // Bumped by `reset`: answers to requests of a previous account are dropped.
  let generation = 0;
  const newestLoads = new Map<string, Promise<void>>();
  const olderLoads = new Map<string, Promise<boolean>>();
  // Edits, deletions and reactions pushed while a history request is out; its page was read
  // before them, so they are applied to the page when it arrives.
  const pendingPages = new Set<Map<number, MessageChange[]>>();
  let refreshRunning: Promise<void> | null = null;
  let refreshQueued: Promise<void> | null = null;

  const historyOf = (key: string): HistoryState => get(history)[key] ?? UNLOADED;

  const setHistory = (key: string, patch: Partial<HistoryState>): void =>
    history.update((map) => ({ ...map, [key]: { ...(map[key] ?? UNLOADED), ...patch } }));

  const isChatOpen = (key: string): boolean => chatKey(get(activeChat)) === key && get(activeServerId) === null;

  const myId = (): number | undefined => get(user)?.id;

  // True when the message was new to the list.
  function appendChatMessage(key: string, message: Message): boolean {
    const map = get(messagesByChat);
    const list = appendUnique(map[key], message);
    if (list === map[key]) return false;
    messagesByChat.set({ ...map, [key]: list });
    return true;
  }

  function countUnread(key: string, messageId: number): void {
    unreadByChat.update((map) => ({ ...map, [key]: (map[key] ?? 0) + 1 }));
    replace(firstUnreadByChat, (map) => (key in map ? map : { ...map, [key]: messageId }));
  }

  function clearUnread(key: string): void {
    replace(unreadByChat, (map) => {
      if (!(key in map)) return map;
      const { [key]: _cleared, ...rest } = map;
      return rest;
    });
  }

  function touchConversation(match: (row: Conversation) => boolean, time: string): void {
    replace(conversations, (rows) => {
      const index = rows.findIndex(match);
      if (index < 0) return rows;
      return [{ ...rows[index], last_message_at: time }, ...rows.filter((_, i) => i !== index)];
    });
  }
  const touchDmConversation = (partnerId: number, time: string): void => touchConversation(isDmRow(partnerId), time);
  const touchGroupConversation = (groupId: number, time: string): void =>
    touchConversation(isGroupRow(groupId), time);
  const hasDmRow = (partnerId: number): boolean => get(conversations).some(isDmRow(partnerId));

  function changeMessage(messageId: number, change: MessageChange): void {
    replace(messagesByChat, (map) => changeEverywhere(map, messageId, change));
    for (const pending of pendingPages) pending.set(messageId, [...(pending.get(messageId) ?? []), change]);
  }

  async function fetchConversations(): Promise<void> {
    const gen = generation;
    try {
      const ack = await deps.emitAck<{ conversations?: unknown }>('conversations:list');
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

  async function fetchPage(target: MessagingTarget, before?: number): Promise<{ page: Message[]; hasMore: boolean }> {
    const payload: Record<string, unknown> =
      target.kind === 'dm'
        ? { recipientId: target.userId, limit: historyPageSize }
        : { groupId: target.groupId, limit: historyPageSize };
    if (before !== undefined) payload.before = before;
    const changes = new Map<number, MessageChange[]>();
    pendingPages.add(changes);
    try {
      const ack = await deps.emitAck<HistoryAck>('messages:history', payload);
      return { page: applyChanges(normalizePage(ack?.messages), changes), hasMore: Boolean(ack?.hasMore) };
    } finally {
      pendingPages.delete(changes);
    }
  }

  // The newest page, merged into whatever pushes have already put in the list.
  function loadHistory(target: ChatTarget): Promise<void> {
    if (!isMessagingTarget(target)) return Promise.resolve();
    const key = chatKey(target);
    const running = newestLoads.get(key);
    if (running) return running;
    const gen = generation;
    setHistory(key, { status: 'loading', error: null });
    const run = async (): Promise<void> => {
      try {
        const { page, hasMore } = await fetchPage(target);
        if (gen !== generation) return;
        messagesByChat.update((map) => ({ ...map, [key]: mergePage(map[key], page) }));
        setHistory(key, { status: 'ready', loaded: true, hasMore, error: null });
      } catch (error) {
        console.warn('[dms] history load failed:', failureText(error));
        if (gen === generation) setHistory(key, { status: 'error', error: failureText(error) });
      }
    };
    const load = run().finally(() => {
      if (newestLoads.get(key) === load) newestLoads.delete(key);
    });
    newestLoads.set(key, load);
    return load;
  }

  // Whether older messages may remain.
  async function loadMoreHistory(target: ChatTarget): Promise<boolean> {
    if (!isMessagingTarget(target)) return false;
    const key = chatKey(target);
    const state = historyOf(key);
    const list = get(messagesByChat)[key] ?? [];
    if (!state.loaded || (list.length === 0 && state.hasMore)) {
      await loadHistory(target);
      return historyOf(key).loaded;
    }
    if (list.length === 0 || !state.hasMore) return false;
    const running = olderLoads.get(key);
    if (running) return running;
    const gen = generation;
    setHistory(key, { status: 'loading', error: null });
    const run = async (): Promise<boolean> => {
      try {
        const { page, hasMore } = await fetchPage(target, list[0].id);
        if (gen !== generation) return false;
        if (page.length === 0) {
          setHistory(key, { status: 'ready', hasMore: false });
          return false;
        }
        messagesByChat.update((map) => ({ ...map, [key]: mergePage(map[key], page) }));
        setHistory(key, { status: 'ready', hasMore });
        return hasMore;
      } catch (error) {
        console.warn('[dms] loadMore failed:', failureText(error));
        if (gen === generation) setHistory(key, { status: 'error', error: failureText(error) });
        return false;
      }
    };
    const load = run().finally(() => {
      if (olderLoads.get(key) === load) olderLoads.delete(key);
    });
    olderLoads.set(key, load);
    return load;
  }

  // The retry the view offers after a failed page: the newest page again, or the older one.
  async function retryHistory(target: ChatTarget): Promise<void> {
    if (!isMessagingTarget(target)) return;
    if (historyOf(chatKey(target)).loaded) await loadMoreHistory(target);
    else await loadHistory(target);
  }

  async function sendMessage(target: ChatTarget, text: string, options: SendOptions = {}): Promise<Message | null> {
    if (!isMessagingTarget(target)) return null;
    const trimmed = text.trim();
    const mediaIds = [...(options.mediaIds ?? [])];
    if (!trimmed && mediaIds.length === 0) return null;
    const body = { content: trimmed || mediaOnlyContent, replyToId: options.replyToId ?? null, mediaIds };
    const [event, payload] =
      target.kind === 'dm'
        ? ['message:send', { recipientId: target.userId, ...body }]
        : ['group:message:send', { groupId: target.groupId, ...body }];
    const gen = generation;
    let ack: { message?: unknown } | undefined;
    try {
      ack = await deps.emitAck<{ message?: unknown }>(event, payload, sendTimeoutMs);
    } catch (error) {
      if (!deps.handleRateLimitError(error)) reportError(error, 'toasts.messageSendFailed');
      return null;
    }
    if (gen !== generation) return null;
    if (!isRawMessage(ack?.message)) {
      reportError(null, 'toasts.messageSendFailed');
      return null;
    }
    const message = normalizeMessage(ack.message);
    appendChatMessage(chatKey(target), message);
    if (target.kind === 'group') {
      touchGroupConversation(target.groupId, message.created_at);
    } else {
      touchDmConversation(target.userId, message.created_at);
      if (!hasDmRow(target.userId)) void refreshConversations();
    }
    return message;
  }

  async function request(event: string, payload: unknown, fallbackKey: string): Promise<void> {
    try {
      await deps.emitAck(event, payload);
    } catch (error) {
      reportError(error, fallbackKey);
    }
  }

  // These four change no list themselves: the service's pushes, which reach this client too, do.
  async function editMessage(messageId: number, text: string): Promise<void> {
    const content = text.trim();
    if (!content) return;
    await request('message:edit', { messageId, content }, 'toasts.editFailed');
  }
  const deleteMessage = (messageId: number): Promise<void> =>
    request('message:delete', { messageId }, 'toasts.deleteFailed');
  const addReaction = (messageId: number, reaction: string): Promise<void> =>
    request('message:reaction:add', { messageId, reaction }, 'toasts.reactionAddFailed');
  const removeReaction = (messageId: number, reaction: string): Promise<void> =>
    request('message:reaction:remove', { messageId, reaction }, 'toasts.reactionRemoveFailed');

  async function openChat(target: MessagingTarget): Promise<void> {
    const key = chatKey(target);
    activeServerId.set(null);
    activeChannelId.set(null);
    activeChat.set(target);
    clearUnread(key);
    // A list that pushes began before the chat was ever shown still lacks its history.
    if (!historyOf(key).loaded) await loadHistory(target);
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
    replace(conversations, (rows) => (rows.some(isDmRow(userId)) ? rows.filter((r) => !isDmRow(userId)(r)) : rows));
    const open = get(activeChat);
    if (open?.kind === 'dm' && open.userId === userId) activeChat.set(null);
    try {
      await deps.emitAck('conversation:hide', { otherUserId: userId });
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
    const key = chatKey({ kind: 'dm', userId: partnerId });
    const message = normalizeMessage(raw);
    if (appendChatMessage(key, message) && !own && !isChatOpen(key)) countUnread(key, message.id);
    touchDmConversation(partnerId, message.created_at);
    if (!hasDmRow(partnerId)) void refreshConversations();
  }

  function receiveGroupMessage(groupId: number, senderId: number, raw: RawMessage): void {
    const key = chatKey({ kind: 'group', groupId });
    const message = normalizeMessage(raw);
    if (appendChatMessage(key, message) && senderId !== myId() && !isChatOpen(key)) countUnread(key, message.id);
    // A missing group row is the groups service's to add.
    touchGroupConversation(groupId, message.created_at);
  }

  const applyMessageEdited = (messageId: number, content: string, editedAt: string | null): void =>
    changeMessage(messageId, (m) => ({ ...m, content, edited_at: editedAt }));

  const applyMessageDeleted = (messageId: number): void => changeMessage(messageId, () => null);

  const applyReactionsUpdated = (messageId: number, reactions: Message['reactions']): void =>
    changeMessage(messageId, (m) => ({ ...m, reactions }));

  // Messages that this client made itself (a call log, for example); never counted unread.
  function injectLocalMessage(key: string, raw: RawMessage): void {
    const message = normalizeMessage(raw);
    appendChatMessage(key, message);
    const [kind, idText] = key.split(':');
    const id = Number(idText);
    if (!isPositiveId(id)) return;
    if (kind === 'dm') touchDmConversation(id, message.created_at);
    else if (kind === 'group') touchGroupConversation(id, message.created_at);
  }

  // Sign-out: the shared stores are reset by the session; this forgets the requests in flight.
  function reset(): void {
    generation += 1;
    newestLoads.clear();
    olderLoads.clear();
    pendingPages.clear();
    refreshRunning = null;
    refreshQueued = null;
    history.set({});
  }

  return {
    historyByChat: readonly(history),
    refreshConversations,
    loadHistory,
    loadMoreHistory,
    retryHistory,
    sendMessage,
    editMessage,
    deleteMessage,
    addReaction,
    removeReaction,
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
    reset,
  };
}

export type Messaging = ReturnType<typeof createMessaging>;

export const messaging: Messaging = createMessaging({
  emitAck: chatEmitAck,
  handleRateLimitError: pageRateLimitHandler,
});
appController.onSignOut(messaging.reset);

export const {
  historyByChat,
  refreshConversations,
  loadHistory,
  loadMoreHistory,
  retryHistory,
  sendMessage,
  editMessage,
  deleteMessage,
  addReaction,
  removeReaction,
  openDM,
  openGroup,
  closeChat,
  closeDMConversation,
  injectLocalMessage,
} = messaging;
