import { get, type Readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toasts } from '$core/stores';
import { flush } from '$core/testing/ack-socket';
import { setup } from '../testing/engine-fakes';

beforeEach(() => toasts.clear());
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

type World = ReturnType<typeof setup>;

// Voice channels and group calls join and leave alike; only the targets and event names differ.
interface Engine {
  name: string;
  // Into the first or the second of two targets.
  join: (t: World, second?: boolean) => Promise<boolean>;
  // The current target, or null without a session.
  target: (t: World) => number | null;
  session: (t: World) => Readable<unknown>;
  leave: (t: World) => void;
  first: number;
  second: number;
  joinEvent: string;
  leaveEvent: string;
  refusals: [string, string];
}

const engines: Engine[] = [
  {
    name: 'a voice channel',
    join: (t, second) => (second ? t.voice.joinVoiceChannel(6, 9, 'stage') : t.voice.joinVoiceChannel(5, 9, 'lounge')),
    target: (t) => get(t.voice.activeVoiceChannel)?.channelId ?? null,
    session: (t) => t.voice.activeVoiceChannel,
    leave: (t) => t.voice.leaveVoiceChannel(),
    first: 5,
    second: 6,
    joinEvent: 'voice:join',
    leaveEvent: 'voice:leave',
    refusals: ['Voice channel not found.', 'This voice channel is full.'],
  },
  {
    name: 'a group call',
    join: (t, second) => t.group.joinGroupCall(second ? 8 : 7),
    target: (t) => get(t.group.activeGroupCall)?.groupId ?? null,
    session: (t) => t.group.activeGroupCall,
    leave: (t) => t.group.leaveGroupCall(),
    first: 7,
    second: 8,
    joinEvent: 'group:call:join',
    leaveEvent: 'group:call:leave',
    refusals: ['Group not found.', 'Group not found.'],
  },
];

describe.each(engines)('joining $name', (e) => {
  it('takes a late refusal of a join only for its own session', async () => {
    const t = setup();
    await e.join(t);
    // The user moves on before the first join is answered.
    await e.join(t, true);
    expect(t.confirmed).toHaveLength(1);
    t.answer(e.joinEvent, { error: e.refusals[0] });
    await flush();
    expect(e.target(t)).toBe(e.second);
    expect(get(toasts)).toEqual([]);

    const before = t.sent().length;
    t.answer(e.joinEvent, { error: e.refusals[1] });
    await flush();
    expect(get(e.session(t))).toBeNull();
    expect(get(toasts).map((x) => x.message)).toEqual([e.refusals[1]]);
    expect(
      t
        .sent()
        .slice(before)
        .map(([event]) => event),
    ).toEqual([e.leaveEvent, 'sfu:leave']);
    expect(t.pc().closed).toBe(true);
    expect(t.mic.readyState).toBe('ended');
  });

  it('stays in its session when the join gets no answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const t = setup();
    await e.join(t);
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(e.target(t)).toBe(e.first);
    expect(get(toasts)).toEqual([]);
    expect(t.pc().closed).toBe(false);
  });

  it('leaves once, telling the service and the unit, and a refusal of the join before ends nothing', async () => {
    const t = setup();
    await e.join(t);
    await flush();
    const before = t.sent().length;
    e.leave(t);
    e.leave(t);
    expect(t.sent().slice(before)).toEqual([
      [e.leaveEvent, {}],
      ['sfu:leave', {}],
    ]);
    expect(get(e.session(t))).toBeNull();
    expect(t.deps.callSwitch.currentCallSession()).toBeNull();
    expect(t.pc().closed).toBe(true);

    expect(await e.join(t)).toBe(true);
    t.answer(e.joinEvent, { error: e.refusals[0] });
    await flush();
    expect(e.target(t)).toBe(e.first);
    expect(get(toasts)).toEqual([]);
  });

  it.each([
    // The join is asked for only once the microphone is there, and that microphone is given back.
    // A join already asked for is left again, or the service would list the user in it.
    ['the microphone is refused', (t: World) => t.refuseMic(), 'Microphone access denied.', [], false],
    [
      'no connection can be made',
      (t: World) => t.refuseConnection(),
      'No peer connection.',
      ['join', 'leave', 'sfu:leave'],
      true,
    ],
  ])('has no session when %s, saying why', async (_, refuse, said, requests, captured) => {
    const t = setup();
    refuse(t);
    expect(await e.join(t)).toBe(false);
    expect(get(e.session(t))).toBeNull();
    expect(t.deps.callSwitch.currentCallSession()).toBeNull();
    expect(get(toasts)[0]?.message).toBe(said);
    const names: Record<string, string> = { join: e.joinEvent, leave: e.leaveEvent, 'sfu:leave': 'sfu:leave' };
    expect(t.sent().map(([event]) => event)).toEqual(requests.map((r) => names[r]));
    if (captured) expect(t.mic.readyState).toBe('ended');
  });
});
