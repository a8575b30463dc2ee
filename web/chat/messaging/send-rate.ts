// The send-rate rule every composer of the page shares, and the cooldown that the rule and the
// service's rate-limit refusals start. Both live in memory for the page's lifetime: signing
// out does not reset them, so switching accounts is no way around the limit.
import { get, readonly, writable, type Readable } from 'svelte/store';
import { toasts } from '$core/stores';
import { translate } from '../../i18n';

export const sendWindowMs = 5_000;
export const maxSendsPerWindow = 7;
export const composerCooldownMs = 3_000;
export const rateLimitFallbackMs = 5_000;
export const rateLimitToastMs = 6_000;

export interface SendRateDeps {
  now: () => number;
}

export interface SendRate {
  // Epoch milliseconds until which every composer refuses to send; it only moves forward.
  composerCooldownUntil: Readable<number>;
  isComposerCoolingDown(): boolean;
  isSendRateExceeded(): boolean;
  recordComposerSend(): void;
  startComposerCooldown(durationMs?: number): void;
  handleRateLimitError(error: unknown): boolean;
}

interface FailureFields {
  message?: unknown;
  code?: unknown;
  retryAfterMs?: unknown;
}

// How long a send refused for its rate must wait: the service's wait, else the fallback; null for
// any other failure.
export function rateLimitWait(error: unknown): number | null {
  if (!error || typeof error !== 'object') return null;
  const { message, code, retryAfterMs } = error as FailureFields;
  const refused = code === 'rate_limit' || (typeof message === 'string' && /rate limit/i.test(message));
  if (!refused) return null;
  return typeof retryAfterMs === 'number' && retryAfterMs > 0 ? retryAfterMs : rateLimitFallbackMs;
}

export function createSendRate(deps: SendRateDeps): SendRate {
  const cooldownUntil = writable(0);
  // Oldest first.
  let sendTimes: number[] = [];

  // A time exactly one window old still counts.
  const dropExpired = (now: number): void => {
    const firstKept = sendTimes.findIndex((t) => now - t <= sendWindowMs);
    sendTimes = firstKept < 0 ? [] : sendTimes.slice(firstKept);
  };

  const startComposerCooldown = (durationMs = composerCooldownMs): void => {
    const end = deps.now() + Math.max(0, durationMs);
    if (end > get(cooldownUntil)) cooldownUntil.set(end);
  };

  return {
    composerCooldownUntil: readonly(cooldownUntil),
    isComposerCoolingDown: () => deps.now() < get(cooldownUntil),
    isSendRateExceeded() {
      dropExpired(deps.now());
      return sendTimes.length >= maxSendsPerWindow;
    },
    recordComposerSend() {
      const now = deps.now();
      dropExpired(now);
      sendTimes = [...sendTimes, now];
    },
    startComposerCooldown,
    handleRateLimitError(error) {
      const wait = rateLimitWait(error);
      if (wait === null) return false;
      startComposerCooldown(wait);
      toasts.push({ kind: 'warning', message: translate('chat.slowMode.toast'), ttlMs: rateLimitToastMs });
      return true;
    },
  };
}

const pageSendRate = createSendRate({ now: () => Date.now() });

export const {
  composerCooldownUntil,
  isComposerCoolingDown,
  isSendRateExceeded,
  recordComposerSend,
  startComposerCooldown,
  handleRateLimitError,
} = pageSendRate;
