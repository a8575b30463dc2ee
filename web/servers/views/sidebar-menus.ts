// The channel sidebar's menus; each item is there only while the user's right for it holds.
import type { Category, Channel, Server } from '$core/records';
import { openModal } from '$core/modals';
import { translate } from '../../i18n';
import type { ContextMenuItem } from '$kit/context-menu/context-menus';
import type { SidebarRights, SidebarVoice } from './channel-sidebar';
import { confirmDeleteServer, confirmLeaveServer, openInvite } from './server-actions';
import {
  deleteCategoryAsked,
  deleteChannelAsked,
  editChannel,
  editChannelPermissions,
  newCategory,
  newChannel,
  openChannel,
  renameCategoryAsked,
  type CategoryTarget,
} from './sidebar-actions';

const item = (key: string, onClick: () => unknown, danger = false): ContextMenuItem => ({
  label: translate(key),
  onClick,
  danger,
});
const separator: ContextMenuItem = { separator: true };

function creations(server: Server): ContextMenuItem[] {
  return [
    item('contextMenu.newTopLevelTextChannel', () => newChannel(server.id, 'text')),
    item('contextMenu.newTopLevelVoiceChannel', () => newChannel(server.id, 'voice')),
    item('servers.newCategory', () => newCategory(server.id)),
  ];
}

const invite = (server: Server) => item('serverSettings.createInvite', () => openInvite(server.id));
const settings = (rights: SidebarRights): ContextMenuItem[] =>
  rights.settings ? [item('servers.settings', () => openModal({ kind: 'serverSettings' }))] : [];
const leaveOrDelete = (server: Server, rights: SidebarRights) =>
  rights.owner
    ? item('serverSettings.deleteServer', () => confirmDeleteServer(server.id), true)
    : item('servers.leaveServer', () => confirmLeaveServer(server.id), true);

export function headerMenu(server: Server, rights: SidebarRights): ContextMenuItem[] {
  return [
    invite(server),
    ...(rights.manageChannels ? creations(server) : []),
    ...settings(rights),
    separator,
    leaveOrDelete(server, rights),
  ];
}

export function channelAreaMenu(server: Server, rights: SidebarRights): ContextMenuItem[] {
  return [
    ...(rights.manageChannels ? [...creations(server), separator] : []),
    ...settings(rights),
    invite(server),
    separator,
    leaveOrDelete(server, rights),
  ];
}

export function channelMenu(
  server: Server,
  channel: Channel,
  rights: SidebarRights,
  voice: Pick<SidebarVoice, 'connectedChannelId' | 'join'>,
): ContextMenuItem[] {
  const managing: ContextMenuItem[] = [];
  if (rights.manageChannels) {
    managing.push(item('channelSettings.menuLabel', () => editChannel(server.id, channel)));
  }
  if (rights.manageRoles) {
    managing.push(item('channelPerms.menuLabel', () => editChannelPermissions(server.id, channel)));
  }
  if (rights.manageChannels) {
    managing.push(item('contextMenu.deleteChannel', () => deleteChannelAsked(server.id, channel), true));
  }
  return [
    item(channel.type === 'voice' ? 'servers.joinVoice' : 'contextMenu.openChannel', () =>
      openChannel(server.id, channel, voice),
    ),
    ...(managing.length > 0 ? [separator, ...managing] : []),
  ];
}

// Only for those who manage channels; anyone else gets the channel area's menu.
export function categoryMenu(server: Server, target: CategoryTarget): ContextMenuItem[] {
  const category: Category = target.category;
  return [
    item('contextMenu.newTextChannel', () => newChannel(server.id, 'text', target)),
    item('contextMenu.newVoiceChannel', () => newChannel(server.id, 'voice', target)),
    separator,
    item('contextMenu.renameCategory', () => renameCategoryAsked(server.id, category)),
    item('contextMenu.deleteCategory', () => deleteCategoryAsked(server.id, category), true),
  ];
}
