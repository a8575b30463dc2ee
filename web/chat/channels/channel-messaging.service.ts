// Messages of server text channels on the shared timeline: history pages, sends, edits,
// deletions, reactions and the live pushes with each channel's unread count. The lists live in
// the shared stores.
import { derived, type Readable } from 'svelte/store';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { newUuid } from '$core/api/device';
import { connectionState } from '$core/api/sockets';
import type { ChannelMessage } from '$core/records';
import { appController } from '$core/session/app-controller';
import { setIfChanged } from '$core/store-maps';
import { channelMessages, channelServerMap } from '$core/stores';
import { uploadMedia } from '$core/api/media.service';
import { handleRateLimitError as pageRateLimitHandler, rateLimitWait } from '../messaging/send-rate';
import { createMessageActions } from '../timeline/message-actions';
import { normalizeMessage, type RawMessage } from '../timeline/message-normalise';
import type { MessageChange } from '../timeline/message-lists';
import { createOutbox, sendTimeoutMs, type MessageBody, type OutboxSendOptions } from '../timeline/outbox';
import { createTimeline, historyPageSize } from '../timeline/timeline';
import { arrivesUnread, countUnread } from '$core/unread';

// Where a held channel message goes: its channel, and the server its files are uploaded to.
interface ChannelTarget {
  channelId: number;
  serverId: number | null;
}

export interface ChannelSendOptions extends OutboxSendOptions {
  serverId?: number;
}

export interface ChannelMessagingDeps {
  link: ChatLink;
  handleRateLimitError: (error: unknown) => boolean;
  // Whether the chat socket is connected: sends wait in the outbox while it is not.
  connected: Readable<boolean>;
  upload: (file: File, serverId: number | null) => Promise<number>;
  newId: () => string;
}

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

export function createChannelMessaging(deps: ChannelMessagingDeps) {
  const { link } = deps;

  // Every message counts unless its channel is the selected one, whoever sent it.
  function countIfUnread(channelId: number, message: ChannelMessage): void {
    if (arrivesUnread({ channel: channelId })) countUnread({ channel: channelId }, message.id);
  }

  // Slow mode is the service's: it shows here only as a rate-limit refusal with its wait.
  const deliver = (channelId: number, body: MessageBody) =>
    link.emitAck('channel:message:send', { channelId, ...body }, sendTimeoutMs);

  const timeline = createTimeline<number, ChannelMessage, number>({
    warnings: { newest: '[channels] history failed:', older: '[channels] loadMore failed:' },
    list: channelMessages,
    key: (channelId) => channelId,
    fetchPage: (channelId, before) =>
      link.emitAck('channel:messages:history', {
        channelId,
        limit: historyPageSize,
        ...(before === undefined ? {} : { before }),
      }),
    normalize: normalizeChannelMessage,
    arrivedMeanwhile: (channelId, messages) => {
      for (const message of messages) countIfUnread(channelId, message);
    },
  });

  function receiveChannelMessage(channelId: number, serverId: number | null, raw: RawMessage): void {
    if (serverId !== null && serverId > 0) {
      setIfChanged(channelServerMap, (map) => (map[channelId] === serverId ? map : { ...map, [channelId]: serverId }));
    }
    const message = normalizeChannelMessage(raw);
    if (timeline.append(channelId, message)) countIfUnread(channelId, message);
  }

  const outbox = createOutbox<ChannelTarget, ChannelMessage>({
    connected: deps.connected,
    placeOf: (target) => `chan:${target.channelId}`,
    deliver: (target, body) => deliver(target.channelId, body),
    upload: (file, target) => deps.upload(file, target.serverId),
    accept: (target, raw) => {
      const message = normalizeChannelMessage(raw);
      timeline.append(target.channelId, message);
      return message;
    },
    handleRateLimitError: deps.handleRateLimitError,
    rateLimitWait,
    newId: deps.newId,
  });

  // The edit, deletion and reaction pushes name the channel; only its list is searched.
  const applyChannelChange = (channelId: number, messageId: number, change: MessageChange<ChannelMessage>): void =>
    timeline.change(messageId, change, channelId);

  const actions = createMessageActions(link, {
    edit: 'channel:message:edit',
    delete: 'channel:message:delete',
    addReaction: 'channel:message:reaction:add',
    removeReaction: 'channel:message:reaction:remove',
  });

  return {
    historyByChannel: timeline.history,
    channelFeed: timeline.feed,
    loadChannelHistory: timeline.loadNewest,
    ensureChannelHistory: timeline.ensureLoaded,
    loadMoreChannelHistory: timeline.loadOlder,
    retryChannelHistory: timeline.retry,
    // `serverId`: the channel's server, which its files are uploaded to.
    sendChannelMessage: (channelId: number, text: string, options: ChannelSendOptions = {}) =>
      outbox.send({ channelId, serverId: options.serverId ?? null }, text, options),
    held: outbox.held,
    retryHeld: outbox.retry,
    discardHeld: outbox.discard,
    actions,
    receiveChannelMessage,
    applyChannelChange,
    refreshLoadedChannelMessages: timeline.refreshAll,
    reset: () => {
      timeline.reset();
      outbox.reset();
    },
  };
}

export type ChannelMessaging = ReturnType<typeof createChannelMessaging>;

export const channelMessaging: ChannelMessaging = createChannelMessaging({
  link: chatLink,
  handleRateLimitError: pageRateLimitHandler,
  connected: derived(connectionState, (state) => state === 'connected'),
  upload: async (file, serverId) => (await uploadMedia(file, serverId === null ? {} : { serverId })).mediaId,
  newId: () => newUuid(),
});
appController.onSignOut(channelMessaging.reset);
