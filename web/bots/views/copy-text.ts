// Copying a value the user asked for (a token, a secret, a sample) with the toast that says so.
import { toasts } from '$core/stores';
import { translate } from '../../i18n';

export async function copyText(text: string, doneKey: string, failedKey = 'bots.copyFailed'): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    toasts.push({ kind: 'success', message: translate(doneKey) });
    return true;
  } catch {
    toasts.push({ kind: 'danger', message: translate(failedKey) });
    return false;
  }
}
