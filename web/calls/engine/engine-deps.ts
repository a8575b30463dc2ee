// What a call engine is given: the media session's needs, the voice socket's requests and
// pushes, the switch between calls, and a clock.
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import type { PushSocket, VoiceEmitAck } from '$core/api/protocol';
import { toasts } from '$core/stores';
import { translate } from '../../i18n';
import type { CallSwitch } from './call-switch';
import type { MediaSessionDeps } from './media-session';

export interface EngineDeps extends MediaSessionDeps {
  emitAck: VoiceEmitAck;
  pushes: () => PushSocket;
  callSwitch: CallSwitch;
  now: () => number;
}

// A refusal of the service, as opposed to a lost answer (which is ignored).
export function isRefusal(error: unknown): error is AckError {
  return error instanceof AckError && !(error instanceof AckTimeoutError);
}

export function dangerToast(message: string): void {
  toasts.push({ kind: 'danger', message });
}

// The media path of a session never came up, or did not come back: the session is ended.
export function mediaLostToast(everConnected: boolean): void {
  dangerToast(translate(everConnected ? 'toasts.voiceConnectionLost' : 'toasts.voiceConnectFailed'));
}
