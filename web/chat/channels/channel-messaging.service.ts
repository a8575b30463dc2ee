// Messages of server text channels on the shared timeline: history pages, sends, edits,
// deletions, reactions and the live pushes with each channel's unread count. The lists live in
// the shared stores.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import type { ChannelMessage } from '$core/records';
import { appController } from '$core/session/app-controller';
import { setIfChanged } from '$core/store-maps';
import { channelMessages, channelServerMap } from '$core/stores';
import { handleRateLimitError as pageRateLimitHandler } from '../messaging/send-rate';
import { createMessageActions } from '../timeline/message-actions';
import { normalizeMessage, type RawMessage } from '../timeline/message-normalise';
import type { MessageChange } from '../timeline/message-lists';
import { createTimeline, historyPageSize, sendTimeoutMs, type SendOptions } from '../timeline/timeline';
import { arrivesUnread, countUnread } from '$core/unread';

export interface ChannelMessagingDeps {
  link: ChatLink;
  handleRateLimitError: (error: unknown) => boolean;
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

  const timeline = createTimeline<number, ChannelMessage, number>(
    {
      warnings: { newest: '[channels] history failed:', older: '[channels] loadMore failed:' },
      list: channelMessages,
      key: (channelId) => channelId,
      fetchPage: (channelId, before) =>
        link.emitAck('channel:messages:history', {
          channelId,
          limit: historyPageSize,
          ...(before === undefined ? {} : { before }),
        }),
      // Slow mode is the service's: it shows here only as a rate-limit refusal with its wait.
      send: (channelId, body) => link.emitAck('channel:message:send', { channelId, ...body }, sendTimeoutMs),
      normalize: normalizeChannelMessage,
      arrivedMeanwhile: (channelId, messages) => {
        for (const message of messages) countIfUnread(channelId, message);
      },
    },
    deps,
  );

  function receiveChannelMessage(channelId: number, serverId: number | null, raw: RawMessage): void {
    if (serverId !== null && serverId > 0) {
      setIfChanged(channelServerMap, (map) => (map[channelId] === serverId ? map : { ...map, [channelId]: serverId }));
    }
    const message = normalizeChannelMessage(raw);
    if (timeline.append(channelId, message)) countIfUnread(channelId, message);
  }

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
    sendChannelMessage: (channelId: number, text: string, options?: SendOptions) =>
      timeline.send(channelId, text, options),
    actions,
    receiveChannelMessage,
    applyChannelChange,
    refreshLoadedChannelMessages: timeline.refreshAll,
    reset: timeline.reset,
  };
}

export type ChannelMessaging = ReturnType<typeof createChannelMessaging>;

export const channelMessaging: ChannelMessaging = createChannelMessaging({
  link: chatLink,
  handleRateLimitError: pageRateLimitHandler,
});
appController.onSignOut(channelMessaging.reset);
