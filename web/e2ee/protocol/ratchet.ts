// The symmetric hash ratchet: every message of a direction has its own key, taken one step at a
// time from that direction's chain key. These functions are pure: they hand back the state the
// step leads to, and the caller commits it only once the message key has done its work (for an
// incoming message: once the message decrypted), so a forged message burns no key.
import { utf8, type Bytes } from './bytes';
import { KEY_BYTES, LABELS, SKIP_WINDOW } from './labels';
import { sodium } from './sodium';

export interface SkippedKey {
  n: number;
  key: Bytes;
}

export interface RatchetState {
  send_chain_key?: Bytes;
  recv_chain_key?: Bytes;
  counter_send: number; // last counter sent; 0 before the first message
  counter_recv: number; // highest counter received
  recv_n: number; // next expected counter
  skipped: SkippedKey[]; // keys of counters passed over, not yet received
}

export class RatchetError extends Error {
  constructor(message: 'session_not_ratchet') {
    super(message);
    this.name = 'RatchetError';
  }
}

function keyedHash(label: string, chainKey: Uint8Array): Bytes {
  return sodium().crypto_generichash(KEY_BYTES, chainKey, utf8(label)) as Bytes;
}

export function ratchetStep(chainKey: Uint8Array): { messageKey: Bytes; nextChainKey: Bytes } {
  return { messageKey: keyedHash(LABELS.messageKey, chainKey), nextChainKey: keyedHash(LABELS.chainKey, chainKey) };
}

export function isCounter(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 1;
}

// The key of the next outgoing message: the counter rises before it is used, so the first
// message of a direction carries 1.
export function nextSendKey<S extends RatchetState>(state: S): { counter: number; messageKey: Bytes; state: S } {
  if (state.send_chain_key?.length !== KEY_BYTES) throw new RatchetError('session_not_ratchet');
  const { messageKey, nextChainKey } = ratchetStep(state.send_chain_key);
  const counter = state.counter_send + 1;
  return { counter, messageKey, state: { ...state, send_chain_key: nextChainKey, counter_send: counter } };
}

// The key of incoming message `n` and the state after it, or null when there is none: a counter
// that is not a safe integer of at least 1, one already used or dropped, or one more than the
// skip window ahead (the state is then unchanged).
export function receiveKey<S extends RatchetState>(state: S, n: number): { messageKey: Bytes; state: S } | null {
  if (state.recv_chain_key?.length !== KEY_BYTES) throw new RatchetError('session_not_ratchet');
  if (!isCounter(n)) return null;
  const next = isCounter(state.recv_n) ? state.recv_n : 1;
  if (n < next) {
    const found = state.skipped.find((entry) => entry.n === n);
    if (!found) return null;
    return { messageKey: found.key, state: { ...state, skipped: state.skipped.filter((entry) => entry !== found) } };
  }
  if (n - next > SKIP_WINDOW) return null;
  let chain = state.recv_chain_key;
  const skipped = [...state.skipped];
  for (let counter = next; counter < n; counter += 1) {
    const step = ratchetStep(chain);
    skipped.push({ n: counter, key: step.messageKey });
    chain = step.nextChainKey;
  }
  const { messageKey, nextChainKey } = ratchetStep(chain);
  const kept = skipped.length > SKIP_WINDOW ? skipped.sort((a, b) => a.n - b.n).slice(-SKIP_WINDOW) : skipped;
  return {
    messageKey,
    state: {
      ...state,
      recv_chain_key: nextChainKey,
      recv_n: n + 1,
      counter_recv: Math.max(state.counter_recv, n),
      skipped: kept,
    },
  };
}
