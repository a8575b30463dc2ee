// The right-click menu of a server's rail icon.
import type { Server } from '$core/records';
import { translate } from '../../i18n';
import type { ContextMenuItem } from '$kit/context-menu/context-menus';
import { openReport } from '../../reports';
import { isServerOwner } from '../permissions';
import { serverService } from '../server.service';
import { confirmDeleteServer, confirmLeaveServer, openInvite, openServerSettings } from './server-actions';

export function railServerMenu(server: Server, userId: number | null | undefined): ContextMenuItem[] {
  const items: ContextMenuItem[] = [
    { label: translate('contextMenu.openServer'), onClick: () => serverService.selectServer(server.id) },
    { label: translate('serverSettings.createInvite'), onClick: () => openInvite(server.id) },
  ];
  if (isServerOwner(server, userId)) {
    items.push(
      { label: translate('servers.settings'), onClick: () => openServerSettings(server.id) },
      { separator: true },
      { label: translate('serverSettings.deleteServer'), danger: true, onClick: () => confirmDeleteServer(server.id) },
    );
  } else {
    items.push(
      { separator: true },
      {
        label: translate('reports.reportServer'),
        danger: true,
        onClick: () => openReport({ targetType: 'server', targetId: server.id, subjectLabel: server.name }),
      },
      { label: translate('servers.leaveServer'), danger: true, onClick: () => confirmLeaveServer(server.id) },
    );
  }
  return items;
}
