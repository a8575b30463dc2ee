// The one error path of the chat areas: a failed service call becomes a danger toast with the
// service's own text, or the localised fallback when the failure carries none.
import { toasts } from './stores';
import { translate } from '../i18n';
import { AckTimeoutError } from './api/ack-request';

export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return '';
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

// A request that got no answer carries the client's own wording, meant for the console: the user
// reads the localised fallback instead.
export function reportError(error: unknown, fallbackKey: string): void {
  if (isAbort(error)) return;
  const said = error instanceof AckTimeoutError ? '' : failureText(error);
  toasts.push({ kind: 'danger', message: said || translate(fallbackKey) });
}
