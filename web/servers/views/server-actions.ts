// Server actions that the rail's and the sidebar's menus share: the confirmations before
// leaving or deleting, and the targets that open the invite and settings windows.
import { openModal } from '$core/modals';
import { translate } from '../../i18n';
import { confirmDialog } from '$kit/dialogs/dialogs';
import { serverService } from '../server.service';

export function openInvite(serverId: number): void {
  openModal({ kind: 'invite', serverId });
}

export async function openServerSettings(serverId: number): Promise<void> {
  await serverService.selectServer(serverId);
  openModal({ kind: 'serverSettings' });
}

export async function confirmDeleteServer(serverId: number): Promise<void> {
  const label = translate('serverSettings.deleteServer');
  const yes = await confirmDialog({
    title: label,
    message: translate('serverSettings.deleteConfirm'),
    confirmLabel: label,
    variant: 'danger',
  });
  if (yes) await serverService.deleteServer(serverId);
}

export async function confirmLeaveServer(serverId: number): Promise<void> {
  const label = translate('servers.leaveServer');
  const yes = await confirmDialog({
    title: label,
    message: translate('servers.leaveConfirm'),
    confirmLabel: label,
    variant: 'danger',
  });
  if (yes) await serverService.leaveServer(serverId);
}
