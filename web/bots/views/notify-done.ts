// The success toast of a bot action.
import { toasts } from '$core/stores';
import { translate } from '../../i18n';

export function notifyDone(key: string): void {
  toasts.push({ kind: 'success', message: translate(key) });
}
