// The webhook manager's rules, apart from its view: the channels it offers, how its list follows
// answers and pushes, and the menu of a card.
import type { Channel } from '$core/records';
import type { ContextMenuItem } from '$kit/context-menu/context-menus';
import { mergeWebhook, webhookUrl, type Webhook } from './webhooks.service';

export const maxWebhookName = 80;
export const maxTestMessage = 4000;
export const avatarTypes = 'image/png,image/jpeg,image/webp,image/gif';

export const textChannelsOf = (channels: readonly Channel[]): Channel[] => channels.filter((c) => c.type === 'text');

export function channelLabel(channels: readonly Channel[], channelId: number): string {
  const channel = channels.find((c) => c.type === 'text' && c.id === channelId);
  return channel ? `#${channel.name}` : '#?';
}

// A new webhook goes on top, unless a push listed it first.
export const withCreated = (list: readonly Webhook[], webhook: Webhook): Webhook[] =>
  list.some((w) => w.id === webhook.id)
    ? list.map((w) => (w.id === webhook.id ? mergeWebhook(w, webhook) : w))
    : [webhook, ...list];

export const withUpdated = (list: readonly Webhook[], webhook: Webhook): Webhook[] =>
  list.map((w) => (w.id === webhook.id ? mergeWebhook(w, webhook) : w));

export const withoutWebhook = (list: readonly Webhook[], webhookId: number): Webhook[] =>
  list.filter((w) => w.id !== webhookId);

export interface CardActions {
  rename: () => void;
  changeAvatar: () => void;
  removeAvatar: () => void;
  copyUrl: () => void;
  regenerate: () => void;
  remove: () => void;
}

export function cardMenu(webhook: Webhook, t: (key: string) => string, actions: CardActions): ContextMenuItem[] {
  return [
    { label: t('webhooks.renameAction'), onClick: actions.rename },
    { label: t('webhooks.changeAvatar'), onClick: actions.changeAvatar },
    ...(webhook.avatar_url ? [{ label: t('webhooks.removeAvatar'), onClick: actions.removeAvatar }] : []),
    { separator: true },
    // The address is known only from this tab's own creation or regeneration.
    ...(webhookUrl(webhook) ? [{ label: t('webhooks.copyUrl'), onClick: actions.copyUrl }] : []),
    { label: t('webhooks.regenerate'), onClick: actions.regenerate },
    { separator: true },
    { label: t('webhooks.delete'), onClick: actions.remove, danger: true },
  ];
}
