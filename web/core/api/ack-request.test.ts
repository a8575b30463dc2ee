import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../testing/fake-socket';
import { AckError, ackRequest, type AckOptions } from './ack-request';

const CHAT: AckOptions = { waitForConnection: true, details: true };
const VOICE: AckOptions = { waitForConnection: false, details: false };

type Outcome = { ok: unknown } | { failed: { message: string; code?: string; retryAfterMs?: number } };

// Records how the request settled (and how often) without awaiting it.
function track(promise: Promise<unknown>): { outcomes: Outcome[] } {
  const record = { outcomes: [] as Outcome[] };
  promise.then(
    (ok) => record.outcomes.push({ ok }),
    (error: AckError) => {
      const failed: { message: string; code?: string; retryAfterMs?: number } = { message: error.message };
      if ('code' in error) failed.code = error.code;
      if ('retryAfterMs' in error) failed.retryAfterMs = error.retryAfterMs;
      record.outcomes.push({ failed });
    },
  );
  return record;
}

describe('acknowledged requests', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  interface Case {
    name: string;
    options: AckOptions;
    connected: boolean;
    payload?: unknown;
    timeoutMs?: number;
    // The test's script: acts as the service and the clock.
    play: (socket: FakeSocket) => Promise<void>;
    emits: unknown[][];
    outcomes: Outcome[];
  }

  const ack = (socket: FakeSocket, answer?: unknown) => socket.lastAck()(answer);
  const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  const cases: Case[] = [
    {
      name: 'a connected socket emits at once and resolves with the acknowledgement',
      options: CHAT,
      connected: true,
      payload: { serverId: 4 },
      play: async (s) => ack(s, { channels: [] }),
      emits: [['channels:list', { serverId: 4 }]],
      outcomes: [{ ok: { channels: [] } }],
    },
    {
      name: 'no payload sends only the callback',
      options: CHAT,
      connected: true,
      play: async (s) => ack(s, { servers: [1] }),
      emits: [['channels:list']],
      outcomes: [{ ok: { servers: [1] } }],
    },
    {
      name: 'waits for the connection, then gives the acknowledgement a fresh time-out',
      options: CHAT,
      connected: false,
      payload: 'x',
      play: async (s) => {
        await wait(9_000);
        expect(s.emitted).toEqual([]);
        s.open();
        await wait(9_900);
        ack(s, { done: true });
      },
      emits: [['channels:list', 'x']],
      outcomes: [{ ok: { done: true } }],
    },
    {
      name: 'after waiting for the connection the acknowledgement can still time out',
      options: CHAT,
      connected: false,
      play: async (s) => {
        await wait(9_000);
        s.open();
        await wait(10_000);
      },
      emits: [['channels:list']],
      outcomes: [{ failed: { message: "'channels:list' timed out" } }],
    },
    {
      name: 'no connection within the time-out fails and never emits',
      options: CHAT,
      connected: false,
      play: async (s) => {
        await wait(10_000);
        expect(s.listenerCount('connect')).toBe(0);
        s.open();
      },
      emits: [],
      outcomes: [{ failed: { message: "'channels:list' timed out (no connection)" } }],
    },
    {
      name: 'an empty error text is success',
      options: CHAT,
      connected: true,
      play: async (s) => ack(s, { error: '', server: { id: 2 } }),
      emits: [['channels:list']],
      outcomes: [{ ok: { error: '', server: { id: 2 } } }],
    },
    {
      name: 'an error carries code and a numeric retryAfterMs',
      options: CHAT,
      connected: true,
      play: async (s) => ack(s, { error: 'Slow down', code: 'rate_limit', retryAfterMs: 1500 }),
      emits: [['channels:list']],
      outcomes: [{ failed: { message: 'Slow down', code: 'rate_limit', retryAfterMs: 1500 } }],
    },
    {
      name: 'an empty code and a text retryAfterMs are not carried',
      options: CHAT,
      connected: true,
      play: async (s) => ack(s, { error: 'No', code: '', retryAfterMs: '1500' }),
      emits: [['channels:list']],
      outcomes: [{ failed: { message: 'No' } }],
    },
    {
      name: 'a late acknowledgement after the time-out is ignored',
      options: CHAT,
      connected: true,
      play: async (s) => {
        await wait(10_000);
        ack(s, { late: true });
      },
      emits: [['channels:list']],
      outcomes: [{ failed: { message: "'channels:list' timed out" } }],
    },
    {
      name: 'settles once when the service acknowledges twice',
      options: CHAT,
      connected: true,
      play: async (s) => {
        ack(s, { first: true });
        ack(s, { error: 'second' });
        await wait(20_000);
      },
      emits: [['channels:list']],
      outcomes: [{ ok: { first: true } }],
    },
    {
      name: 'voice: emits at once while disconnected and runs one timer',
      options: VOICE,
      connected: false,
      play: async (s) => {
        await wait(9_000);
        s.open();
        await wait(1_000);
      },
      emits: [['channels:list']],
      outcomes: [{ failed: { message: "'channels:list' timed out" } }],
    },
    {
      name: 'voice: an infinite time-out waits as long as the answer takes',
      options: VOICE,
      connected: true,
      timeoutMs: Number.POSITIVE_INFINITY,
      play: async (s) => {
        await wait(3_600_000);
        ack(s, { rang: true });
      },
      emits: [['channels:list']],
      outcomes: [{ ok: { rang: true } }],
    },
    {
      name: 'voice: a failure carries the text alone',
      options: VOICE,
      connected: false,
      play: async (s) => ack(s, { error: 'Full', code: 'full', retryAfterMs: 10 }),
      emits: [['channels:list']],
      outcomes: [{ failed: { message: 'Full' } }],
    },
  ];

  it.each(cases)('$name', async ({ options, connected, payload, timeoutMs = 10_000, play, emits, outcomes }) => {
    const socket = new FakeSocket();
    socket.connected = connected;
    const record = track(ackRequest(socket, 'channels:list', payload, timeoutMs, options));
    await play(socket);
    await wait(0);
    expect(socket.emitted.map((args) => args.filter((a) => typeof a !== 'function'))).toEqual(emits);
    expect(record.outcomes).toEqual(outcomes);
    expect(socket.listenerCount('connect')).toBe(0);
  });

  it('an emit that throws fails the request instead of the caller', async () => {
    const socket = new FakeSocket();
    socket.connected = true;
    socket.emit = () => {
      throw new Error('"connect" is a reserved event name');
    };
    await expect(ackRequest(socket, 'connect', undefined, 10_000, CHAT)).rejects.toThrow('reserved');
  });
});
