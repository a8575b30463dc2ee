import { afterEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { reportError } from './report-error';
import { AckError, AckTimeoutError } from './api/ack-request';
import { toasts } from './stores';

afterEach(() => toasts.clear());

describe('reportError', () => {
  it.each([
    ['the service says why', new AckError('The service is busy.', 'busy'), ['The service is busy.']],
    [
      'a request with no answer in time',
      new AckTimeoutError("'user:settings:update' timed out"),
      ["Couldn't update setting."],
    ],
    [
      'a request with no connection',
      new AckTimeoutError("'user:settings:update' timed out (no connection)"),
      ["Couldn't update setting."],
    ],
    ['a failure with no text', new Error(''), ["Couldn't update setting."]],
    ['an abort', new DOMException('aborted', 'AbortError'), []],
  ])('toasts %s', (_, error, shown) => {
    reportError(error, 'toasts.settingUpdateFailed');
    expect(get(toasts).map((t) => t.message)).toEqual(shown);
  });
});
