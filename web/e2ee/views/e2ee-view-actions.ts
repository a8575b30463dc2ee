// The view actions of the page: over the page's e2ee module, toasts, dialogs and open chat.
import { activeChat, toasts } from '$core/stores';
import { translate } from '../../i18n';
import { confirmDialog } from '$kit/dialogs/dialogs';
import { e2ee } from '../e2ee.service';
import { createE2eeActions } from './e2ee-actions';

export const e2eeActions = createE2eeActions({
  e2ee,
  toast: (input) => toasts.push(input),
  confirm: confirmDialog,
  activeChat,
  translate,
});
