import { beforeAll, describe, expect, it } from 'vitest';
import { bytesEqual, type Bytes } from './bytes';
import { SKIP_WINDOW } from './labels';
import { openMessage, sealMessage } from './message-cipher';
import { nextSendKey, RatchetError, receiveKey, type RatchetState } from './ratchet';
import { sodiumReady } from './sodium';

beforeAll(async () => {
  await sodiumReady();
});

const chain = (fill: number): Bytes => new Uint8Array(32).fill(fill) as Bytes;
const fresh = (): RatchetState => ({
  send_chain_key: chain(1),
  recv_chain_key: chain(1),
  counter_send: 0,
  counter_recv: 0,
  recv_n: 1,
  skipped: [],
});

// The sender's first `count` messages, each with the key that sealed it.
function sendMany(count: number) {
  let state = fresh();
  const sent = [];
  for (let i = 0; i < count; i += 1) {
    const step = nextSendKey(state);
    state = step.state;
    sent.push({ counter: step.counter, sealed: sealMessage(step.messageKey, step.counter, `m${step.counter}`) });
  }
  return sent;
}

// Receives as the service delivers, committing the state only after the message opened.
function receiveAll(state: RatchetState, messages: ReturnType<typeof sendMany>) {
  const opened: string[] = [];
  for (const message of messages) {
    const found = receiveKey(state, message.counter);
    if (!found) continue;
    try {
      opened.push(openMessage(found.messageKey, message.counter, message.sealed));
      state = found.state;
    } catch {
      // Not committed: the key stays available to the genuine message.
    }
  }
  return { state, opened };
}

describe('ratchet', () => {
  it('starts each direction at counter 1 and counts up', () => {
    expect(sendMany(3).map((m) => m.counter)).toEqual([1, 2, 3]);
  });

  it('opens messages 3, 1, 2 in that order, using the skipped keys once', () => {
    const [m1, m2, m3] = sendMany(3);
    const after3 = receiveKey(fresh(), 3)!;
    expect(after3.state.skipped.map((s) => s.n)).toEqual([1, 2]);
    const { state, opened } = receiveAll(fresh(), [m3, m1, m2]);
    expect(opened).toEqual(['m3', 'm1', 'm2']);
    expect(state.skipped).toEqual([]);
    expect(state).toMatchObject({ recv_n: 4, counter_recv: 3 });
  });

  it('skips at most the window ahead', () => {
    const accepted = receiveKey(fresh(), SKIP_WINDOW + 1)!;
    expect(accepted.state.skipped).toHaveLength(SKIP_WINDOW);
    expect(accepted.state.recv_n).toBe(SKIP_WINDOW + 2);
    expect(receiveKey(fresh(), SKIP_WINDOW + 2)).toBeNull();
  });

  it('keeps only the newest skipped keys when a later jump overflows the window', () => {
    const first = receiveKey(fresh(), 1000)!.state;
    const second = receiveKey(first, 1500)!.state;
    expect(second.skipped).toHaveLength(SKIP_WINDOW);
    // 1001..1499 and, below the received 1000, the newest of 1..999: 475..999.
    expect(second.skipped[0].n).toBe(475);
    expect(second.skipped.some((s) => s.n === 1000)).toBe(false);
    expect(second.skipped.at(-1)!.n).toBe(1499);
  });

  it('gives a replayed counter no key', () => {
    const [m1] = sendMany(1);
    const { state } = receiveAll(fresh(), [m1]);
    expect(receiveKey(state, 1)).toBeNull();
  });

  it('refuses counters that are not safe integers of at least 1, leaving the state alone', () => {
    for (const n of [1.5, 0, -1, Number.NaN, 2 ** 53]) expect(receiveKey(fresh(), n), String(n)).toBeNull();
  });

  it('lets a tampered message burn nothing: the genuine one with its counter still opens', () => {
    const [m1, m2] = sendMany(2);
    const forged = { counter: 2, sealed: { ...m2.sealed, ciphertext: m2.sealed.ciphertext.slice() } };
    forged.sealed.ciphertext[3] ^= 0x40;
    const forgedFar = { counter: 2 + SKIP_WINDOW, sealed: m2.sealed };
    const { opened } = receiveAll(fresh(), [forged, forgedFar, m2, m1]);
    expect(opened).toEqual(['m2', 'm1']);
  });

  it('derives the same keys on both ends of a direction', () => {
    const sender = nextSendKey(fresh());
    const receiver = receiveKey(fresh(), 1)!;
    expect(bytesEqual(sender.messageKey, receiver.messageKey)).toBe(true);
    expect(bytesEqual(sender.state.send_chain_key!, receiver.state.recv_chain_key!)).toBe(true);
  });

  it('refuses a session without chains', () => {
    const pending = { ...fresh(), send_chain_key: undefined, recv_chain_key: undefined };
    expect(() => nextSendKey(pending)).toThrow(RatchetError);
    expect(() => receiveKey(pending, 1)).toThrow('session_not_ratchet');
  });
});
