// Removing a friend after the user confirmed it; the one confirmation of every place that offers
// it. A failure leaves the friend where they were.
import { failureText } from '$core/report-error';
import { confirmDialog } from '$kit/dialogs/dialogs';
import { translate } from '../../i18n';
import { friendService } from './friends.service';

export async function confirmRemoveFriend(friendId: number): Promise<void> {
  const label = translate('friends.actions.remove');
  const yes = await confirmDialog({ title: label, message: `${label}?`, variant: 'danger', confirmLabel: label });
  if (!yes) return;
  try {
    await friendService.removeFriend(friendId);
  } catch (error) {
    console.warn('[friends] remove failed:', failureText(error));
  }
}
