// The one error path of the chat areas: a failed service call becomes a danger toast with the
// service's own text, or the localised fallback when the failure carries none.
import { toasts } from './stores';
import { translate } from '../i18n';

export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

export function reportError(error: unknown, fallbackKey: string): void {
  if (isAbort(error)) return;
  toasts.push({ kind: 'danger', message: failureText(error) || translate(fallbackKey) });
}
