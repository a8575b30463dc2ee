// What the channel sidebar's buttons and menus do: creating, renaming and deleting channels and
// categories behind their prompts and confirmations, and opening a channel.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, toId } from '$core/api/payload';
import type { Category, Channel, ChannelPermsTarget } from '$core/records';
import { openModal } from '$core/modals';
import { toasts } from '$core/stores';
import { translate } from '../../i18n';
import { confirmDialog, promptDialog } from '$kit/dialogs/dialogs';
import { type ChannelType, serverService } from '../server.service';
import { channelNameMaxLength } from './channel/channel-settings';
import { channelNameOf, type SidebarVoice } from './channel-sidebar';

export interface CategoryTarget {
  category: Category;
  // Called before the reload when the category is collapsed, so the new channel shows.
  expand: () => void;
}

async function askChannelName(type: ChannelType, category: Category | null): Promise<string | null> {
  const text = category
    ? translate('servers.channelNameInCategory', { cat: category.name })
    : translate('servers.channelName');
  const defaultValue = type === 'voice' ? 'voice' : 'general';
  return channelNameOf(
    await promptDialog({ title: text, message: text, defaultValue, maxLength: channelNameMaxLength }),
  );
}

// A channel inside a category is this view's own request: the server service creates only
// top-level ones.
async function createInCategory(
  link: ChatLink,
  serverId: number,
  name: string,
  type: ChannelType,
  target: CategoryTarget,
): Promise<void> {
  const payload = { serverId, name, type, categoryId: target.category.id };
  const answer = await link.request('channel:create', payload, 'toasts.errorGeneric');
  if (!answer.ok) return;
  target.expand();
  await serverService.loadChannels(serverId);
  if (isRecord(answer.ack?.channel) && toId(answer.ack.channel.id) !== null) {
    toasts.push({ kind: 'success', message: translate('toasts.channelCreated', { name }) });
  }
}

export async function createNamedChannel(
  serverId: number,
  name: string,
  type: ChannelType,
  target: CategoryTarget | null = null,
  link: ChatLink = chatLink,
): Promise<void> {
  if (target) await createInCategory(link, serverId, name, type, target);
  else await serverService.createChannel(serverId, name, type);
}

// The kind is the menu entry's; the name is asked for.
export async function newChannel(
  serverId: number,
  type: ChannelType,
  target: CategoryTarget | null = null,
  link: ChatLink = chatLink,
): Promise<void> {
  const name = await askChannelName(type, target?.category ?? null);
  if (name !== null) await createNamedChannel(serverId, name, type, target, link);
}

// Starts empty: a category has no name every server's would share.
export async function newCategory(serverId: number): Promise<void> {
  const name = (
    await promptDialog({ title: translate('servers.newCategory'), message: translate('servers.categoryName') })
  )?.trim();
  if (name) await serverService.createCategory(serverId, name);
}

export async function renameCategoryAsked(serverId: number, category: Category): Promise<void> {
  const text = translate('contextMenu.renameCategory');
  const name = (await promptDialog({ title: text, message: text, defaultValue: category.name }))?.trim();
  if (name && name !== category.name) await serverService.renameCategory(serverId, category.id, name);
}

export async function deleteCategoryAsked(serverId: number, category: Category): Promise<void> {
  const label = translate('contextMenu.deleteCategory');
  const yes = await confirmDialog({
    title: label,
    message: translate('contextMenu.deleteCategoryConfirm', { name: category.name }),
    confirmLabel: label,
    variant: 'danger',
  });
  if (yes) await serverService.deleteCategory(serverId, category.id);
}

export async function deleteChannelAsked(serverId: number, channel: Channel): Promise<void> {
  const yes = await confirmDialog({
    title: translate('contextMenu.deleteChannel'),
    message: `#${channel.name}`,
    confirmLabel: translate('common.delete'),
    variant: 'danger',
  });
  if (yes) await serverService.deleteChannel(serverId, channel.id);
}

// A voice channel is selected as well, and joined unless this client is in it already.
export function openChannel(
  serverId: number,
  channel: Channel,
  voice: Pick<SidebarVoice, 'connectedChannelId' | 'join'>,
): void {
  serverService.selectChannel(channel.id);
  if (channel.type === 'voice' && voice.connectedChannelId !== channel.id) voice.join(channel, serverId);
}

export function editChannel(serverId: number, channel: Channel): void {
  openModal({ kind: 'channelSettings', target: { channelId: channel.id, serverId } });
}

export function editChannelPermissions(serverId: number, channel: Channel): void {
  const target: ChannelPermsTarget = { channelId: channel.id, serverId, channelName: channel.name };
  openModal({ kind: 'channelPermissions', target });
}
