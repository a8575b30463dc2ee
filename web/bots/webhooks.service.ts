// A server's channel webhooks over the chat socket, and their live changes. A failure is shown as
// a danger toast with the service's text (else "Something went wrong.") and gives the failure
// value. The service never lists a webhook's token: only the answers that issue one carry it.
import type { Socket } from 'socket.io-client';
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, textOrNull, toId } from '$core/api/payload';
import { bindChatPushes, type WebhookPatch } from '$core/api/protocol';
import { chatBaseUrl } from '$core/api/service-config';
import { getSocket } from '$core/api/sockets';
import { channelMessaging, type RawMessage } from '../chat';

export interface Webhook {
  id: number;
  name: string;
  channel_id: number;
  avatar_url: string | null;
  // The secret part of its address; only right after it was issued.
  token?: string | null;
}

const FALLBACK = 'toasts.errorGeneric';

export function webhookOf(raw: unknown): Webhook | null {
  if (!isRecord(raw)) return null;
  const id = toId(raw.id);
  const channelId = toId(raw.channel_id);
  if (id === null || channelId === null) return null;
  return {
    id,
    name: textOrNull(raw.name) ?? '',
    channel_id: channelId,
    avatar_url: textOrNull(raw.avatar_url),
    ...('token' in raw ? { token: textOrNull(raw.token) } : {}),
  };
}

// The address whoever holds it posts through; empty without a token.
export const webhookUrl = (webhook: Pick<Webhook, 'id' | 'token'>, base = chatBaseUrl): string =>
  webhook.token ? `${base}/api/webhooks/${webhook.id}/${webhook.token}` : '';

// A webhook as a newer answer or push has it. A token it does not mention stays known; one it
// names as null (the token was renewed elsewhere) is gone.
export function mergeWebhook(current: Webhook | undefined, incoming: Webhook): Webhook {
  if ('token' in incoming || !current?.token) return incoming;
  return { ...incoming, token: current.token };
}

export interface WebhookHandlers {
  onCreated: (webhook: Webhook) => void;
  onUpdated: (webhook: Webhook) => void;
  onDeleted: (payload: { serverId: number; webhookId: number }) => void;
}

export function createWebhooks({
  link,
  receiveMessage,
}: {
  link: ChatLink;
  // A channel message the service answered with, added to its channel unless already there.
  receiveMessage: (channelId: number, serverId: number | null, raw: RawMessage) => void;
}) {
  const webhookIn = (ack: unknown): Webhook | null => (isRecord(ack) ? webhookOf(ack.webhook) : null);

  return {
    async listWebhooks(serverId: number): Promise<Webhook[]> {
      const answer = await link.request('webhooks:list', { serverId }, FALLBACK);
      if (!answer.ok || !Array.isArray(answer.ack?.webhooks)) return [];
      return answer.ack.webhooks.map(webhookOf).filter((w): w is Webhook => w !== null);
    },
    async createWebhook(channelId: number, name: string, avatarUrl: string | null = null): Promise<Webhook | null> {
      const answer = await link.request('webhook:create', { channelId, name, avatarUrl }, FALLBACK);
      return answer.ok ? webhookIn(answer.ack) : null;
    },
    async updateWebhook(webhookId: number, patch: WebhookPatch): Promise<Webhook | null> {
      const answer = await link.request('webhook:update', { webhookId, ...patch }, FALLBACK);
      return answer.ok ? webhookIn(answer.ack) : null;
    },
    async deleteWebhook(webhookId: number): Promise<boolean> {
      return (await link.request('webhook:delete', { webhookId }, FALLBACK)).ok;
    },
    async regenerateWebhook(webhookId: number): Promise<Webhook | null> {
      const answer = await link.request('webhook:regenerate', { webhookId }, FALLBACK);
      return answer.ok ? webhookIn(answer.ack) : null;
    },
    // The test message, shown in its channel at once; its push later adds nothing.
    async executeWebhook(webhookId: number, content: string, serverId: number | null): Promise<RawMessage | null> {
      const answer = await link.request('webhook:execute', { webhookId, content }, FALLBACK);
      if (!answer.ok || !isRecord(answer.ack?.message)) return null;
      const message = answer.ack.message as RawMessage;
      const channelId = toId(message.channel_id);
      if (toId(message.id) !== null && channelId !== null) receiveMessage(channelId, serverId, message);
      return message;
    },
  };
}

// The webhook pushes of one server; returns the unbind.
export function bindWebhookEvents(
  serverId: number,
  handlers: WebhookHandlers,
  socket: Pick<Socket, 'on' | 'off'> = getSocket(),
): () => void {
  const ofServer = (payload: { serverId?: unknown }): boolean => toId(payload.serverId) === serverId;
  return bindChatPushes(socket, {
    'webhook:created': (p) => {
      const webhook = webhookOf(p.webhook);
      if (ofServer(p) && webhook) handlers.onCreated(webhook);
    },
    'webhook:updated': (p) => {
      const webhook = webhookOf(p.webhook);
      if (ofServer(p) && webhook) handlers.onUpdated(webhook);
    },
    'webhook:deleted': (p) => {
      const webhookId = toId(p.webhookId);
      if (ofServer(p) && webhookId !== null) handlers.onDeleted({ serverId, webhookId });
    },
  });
}

export const webhooks = createWebhooks({
  link: chatLink,
  receiveMessage: (channelId, serverId, raw) => channelMessaging.receiveChannelMessage(channelId, serverId, raw),
});
