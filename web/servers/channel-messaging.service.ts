// Messages of server text channels over the chat socket: history pages, sends, edits,
// deletions, reactions and the live pushes with each channel's unread count and first-unread
// mark. The lists live in the shared stores; this module keeps only each channel's history
// state and what a request in flight needs.
import type { Socket } from 'socket.io-client';
import { get, readonly, writable, type Readable } from 'svelte/store';
import { emitAck as chatEmitAck } from '$core/api/sockets';
import type { ChannelMessage } from '$core/records';
import { appController } from '$core/session/app-controller';
import {
  activeChannelId,
  channelMessages,
  channelServerMap,
  channelUnread,
  firstUnreadByChannel,
  type IdMap,
} from '$core/stores';
import { appendUnique, applyChanges, mergePage, type MessageChange } from '../chat/messaging/message-lists';
import { isRawMessage, normalizeMessage, type RawMessage } from '../chat/messaging/message-normalise';
import {
  mediaOnlyContent,
  type EmitAck,
  type HistoryState,
  type SendOptions,
} from '../chat/messaging/messages.service';
import { handleRateLimitError as pageRateLimitHandler } from '../chat/messaging/send-rate';
import { failureText, reportError } from '$core/report-error';
import { replace, toId } from './server-state';

export const historyPageSize = 50;
export const sendTimeoutMs = 15_000;

export interface ChannelMessagingDeps {
  emitAck: EmitAck;
  handleRateLimitError: (error: unknown) => boolean;
}

type Change = MessageChange<ChannelMessage>;

interface HistoryAck {
  messages?: unknown;
  hasMore?: unknown;
}

const UNLOADED: HistoryState = { status: 'ready', loaded: false, hasMore: false, error: null };

// The rules of every message, plus the channel fields a row reads.
export function normalizeChannelMessage(raw: RawMessage): ChannelMessage {
  const message = normalizeMessage<ChannelMessage>(raw);
  return {
    ...message,
    bot_id: message.bot_id ?? null,
    webhook_id: message.webhook_id ?? null,
    embeds: Array.isArray(message.embeds) ? message.embeds : [],
  };
}

function normalizeChannelPage(page: unknown): ChannelMessage[] {
  return Array.isArray(page) ? page.filter(isRawMessage).map(normalizeChannelMessage) : [];
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

// One request per channel at a time: a second caller shares the running one.
function track<T>(running: Map<number, Promise<T>>, channelId: number, run: () => Promise<T>): Promise<T> {
  const load = run();
  running.set(channelId, load);
  void load.then(() => {
    if (running.get(channelId) === load) running.delete(channelId);
  });
  return load;
}

export function createChannelMessaging(deps: ChannelMessagingDeps) {
  const history = writable<IdMap<HistoryState>>({});
  // Bumped by `reset`: answers to requests of a previous account are dropped.
  let generation = 0;
  const newestLoads = new Map<number, Promise<void>>();
  const olderLoads = new Map<number, Promise<boolean>>();
  // Edits, deletions and reactions pushed while a page is out; the page was read before them.
  const pendingPages = new Set<{ channelId: number; changes: Map<number, Change[]> }>();

  const historyOf = (channelId: number): HistoryState => get(history)[channelId] ?? UNLOADED;
  const setHistory = (channelId: number, patch: Partial<HistoryState>): void =>
    history.update((map) => ({ ...map, [channelId]: { ...(map[channelId] ?? UNLOADED), ...patch } }));

  // True when the message was new to the list.
  function appendChannelMessage(channelId: number, message: ChannelMessage): boolean {
    const map = get(channelMessages);
    const list = appendUnique(map[channelId], message);
    if (list === map[channelId]) return false;
    channelMessages.set({ ...map, [channelId]: list });
    return true;
  }

  function changeMessage(channelId: number, messageId: number, change: Change): void {
    replace(channelMessages, (map) => {
      const list = map[channelId];
      if (!list || !list.some((m) => m.id === messageId)) return map;
      return { ...map, [channelId]: applyChanges(list, new Map([[messageId, [change]]])) };
    });
    for (const pending of pendingPages) {
      if (pending.channelId === channelId) {
        pending.changes.set(messageId, [...(pending.changes.get(messageId) ?? []), change]);
      }
    }
  }

  async function fetchPage(channelId: number, before?: number): Promise<{ page: ChannelMessage[]; hasMore: boolean }> {
    const payload: Record<string, unknown> = { channelId, limit: historyPageSize };
    if (before !== undefined) payload.before = before;
    const pending = { channelId, changes: new Map<number, Change[]>() };
    pendingPages.add(pending);
    try {
      const ack = await deps.emitAck<HistoryAck>('channel:messages:history', payload);
      const page = applyChanges(normalizeChannelPage(ack?.messages), pending.changes);
      return { page, hasMore: Boolean(ack?.hasMore) };
    } finally {
      pendingPages.delete(pending);
    }
  }

  // The newest page, merged into whatever pushes have already put in the list.
  function loadChannelHistory(channelId: number): Promise<void> {
    const running = newestLoads.get(channelId);
    if (running) return running;
    const gen = generation;
    setHistory(channelId, { status: 'loading', error: null });
    return track(newestLoads, channelId, async () => {
      try {
        const { page, hasMore } = await fetchPage(channelId);
        if (gen !== generation) return;
        channelMessages.update((map) => ({ ...map, [channelId]: mergePage(map[channelId], page) }));
        setHistory(channelId, { status: 'ready', loaded: true, hasMore, error: null });
      } catch (error) {
        console.warn('[channels] history failed:', failureText(error));
        if (gen === generation) setHistory(channelId, { status: 'error', error: failureText(error) });
      }
    });
  }

  // Opening a channel: a list that pushes began before it was ever shown still lacks its history.
  async function ensureChannelHistory(channelId: number): Promise<void> {
    if (!historyOf(channelId).loaded) await loadChannelHistory(channelId);
  }

  // Whether older messages may remain.
  async function loadMoreChannelHistory(channelId: number): Promise<boolean> {
    const state = historyOf(channelId);
    const list = get(channelMessages)[channelId] ?? [];
    if (!state.loaded) {
      await loadChannelHistory(channelId);
      const after = historyOf(channelId);
      return after.loaded && after.hasMore;
    }
    if (list.length === 0 || !state.hasMore) return false;
    const running = olderLoads.get(channelId);
    if (running) return running;
    const gen = generation;
    setHistory(channelId, { status: 'loading', error: null });
    return track(olderLoads, channelId, async () => {
      try {
        const { page, hasMore } = await fetchPage(channelId, list[0].id);
        if (gen !== generation) return false;
        if (page.length === 0) {
          setHistory(channelId, { status: 'ready', hasMore: false });
          return false;
        }
        channelMessages.update((map) => ({ ...map, [channelId]: mergePage(map[channelId], page) }));
        setHistory(channelId, { status: 'ready', hasMore });
        return hasMore;
      } catch (error) {
        // The view offers a retry instead of showing the channel's start.
        console.warn('[channels] loadMore failed:', failureText(error));
        if (gen === generation) setHistory(channelId, { status: 'error', error: failureText(error) });
        return false;
      }
    });
  }

  // The retry after a failed page: the newest page again, or the older one.
  async function retryChannelHistory(channelId: number): Promise<void> {
    if (historyOf(channelId).loaded) await loadMoreChannelHistory(channelId);
    else await loadChannelHistory(channelId);
  }

  // Slow mode is the service's: it shows here only as a rate-limit refusal with its wait.
  async function sendChannelMessage(
    channelId: number,
    text: string,
    options: SendOptions = {},
  ): Promise<ChannelMessage | null> {
    const trimmed = text.trim();
    const mediaIds = [...(options.mediaIds ?? [])];
    if (!trimmed && mediaIds.length === 0) return null;
    const gen = generation;
    let ack: { message?: unknown } | undefined;
    try {
      ack = await deps.emitAck<{ message?: unknown }>(
        'channel:message:send',
        { channelId, content: trimmed || mediaOnlyContent, replyToId: options.replyToId ?? null, mediaIds },
        sendTimeoutMs,
      );
    } catch (error) {
      if (!deps.handleRateLimitError(error)) reportError(error, 'toasts.messageSendFailed');
      return null;
    }
    if (gen !== generation || !isRawMessage(ack?.message)) return null;
    const message = normalizeChannelMessage(ack.message);
    appendChannelMessage(channelId, message);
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
  async function editChannelMessage(messageId: number, text: string): Promise<void> {
    const content = text.trim();
    if (content) await request('channel:message:edit', { messageId, content }, 'toasts.editFailed');
  }
  const deleteChannelMessage = (messageId: number): Promise<void> =>
    request('channel:message:delete', { messageId }, 'toasts.deleteFailed');
  const addChannelReaction = (messageId: number, reaction: string): Promise<void> =>
    request('channel:message:reaction:add', { messageId, reaction }, 'toasts.reactionAddFailed');
  const removeChannelReaction = (messageId: number, reaction: string): Promise<void> =>
    request('channel:message:reaction:remove', { messageId, reaction }, 'toasts.reactionRemoveFailed');

  // Every message counts unread unless its channel is the selected one, whoever sent it.
  function receiveChannelMessage(payload: Record<string, unknown>): void {
    if (!isRawMessage(payload.message)) return;
    const message = normalizeChannelMessage(payload.message);
    const channelId = toId(payload.channelId) ?? toId(message.channel_id);
    if (channelId === null) return;
    const serverId = toId(payload.serverId);
    if (serverId !== null && serverId > 0) {
      replace(channelServerMap, (map) => (map[channelId] === serverId ? map : { ...map, [channelId]: serverId }));
    }
    if (!appendChannelMessage(channelId, message) || get(activeChannelId) === channelId) return;
    channelUnread.update((map) => ({ ...map, [channelId]: (map[channelId] ?? 0) + 1 }));
    replace(firstUnreadByChannel, (map) => (channelId in map ? map : { ...map, [channelId]: message.id }));
  }

  // The edit, deletion and reaction pushes name the channel; only its list is searched.
  function onMessageChange(payload: unknown, change: (p: Record<string, unknown>) => Change): void {
    if (!isRecord(payload)) return;
    const channelId = toId(payload.channelId);
    const messageId = toId(payload.messageId);
    if (channelId !== null && messageId !== null) changeMessage(channelId, messageId, change(payload));
  }

  function bindChannelMessageEvents(socket: Pick<Socket, 'on' | 'off'>): () => void {
    const bound: [string, (payload: unknown) => void][] = [
      ['channel:message:received', (p) => isRecord(p) && receiveChannelMessage(p)],
      [
        'channel:message:edited',
        (p) =>
          onMessageChange(p, ({ content, edited_at }) => (m) => ({
            ...m,
            content: typeof content === 'string' ? content : m.content,
            edited_at: typeof edited_at === 'string' ? edited_at : null,
          })),
      ],
      ['channel:message:deleted', (p) => onMessageChange(p, () => () => null)],
      [
        'channel:message:reaction:updated',
        (p) =>
          onMessageChange(p, ({ reactions }) => (m) => ({
            ...m,
            reactions: isRecord(reactions) ? (reactions as ChannelMessage['reactions']) : null,
          })),
      ],
    ];
    for (const [event, listener] of bound) socket.on(event, listener);
    return () => {
      for (const [event, listener] of bound) socket.off(event, listener);
    };
  }

  // Sign-out: the shared stores are reset by the session; this forgets the requests in flight.
  function reset(): void {
    generation += 1;
    newestLoads.clear();
    olderLoads.clear();
    pendingPages.clear();
    history.set({});
  }

  return {
    historyByChannel: readonly(history) as Readable<IdMap<HistoryState>>,
    loadChannelHistory,
    ensureChannelHistory,
    loadMoreChannelHistory,
    retryChannelHistory,
    sendChannelMessage,
    editChannelMessage,
    deleteChannelMessage,
    addChannelReaction,
    removeChannelReaction,
    bindChannelMessageEvents,
    reset,
  };
}

export type ChannelMessaging = ReturnType<typeof createChannelMessaging>;

export const channelMessaging: ChannelMessaging = createChannelMessaging({
  emitAck: chatEmitAck,
  handleRateLimitError: pageRateLimitHandler,
});
appController.onSignOut(channelMessaging.reset);

export const {
  historyByChannel,
  loadChannelHistory,
  ensureChannelHistory,
  loadMoreChannelHistory,
  retryChannelHistory,
  sendChannelMessage,
  editChannelMessage,
  deleteChannelMessage,
  addChannelReaction,
  removeChannelReaction,
  bindChannelMessageEvents,
} = channelMessaging;
