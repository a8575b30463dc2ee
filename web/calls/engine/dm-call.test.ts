import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { toasts } from '$core/stores';
import { flush } from '$core/testing/ack-socket';
import { FakeTrack, setup, stream } from '../testing/engine-fakes';

// 10:00:00.000 on some day.
const TEN = Date.UTC(2026, 0, 2, 10);
const ANA = { callerId: 5, callerName: 'ana', callerDisplayName: 'Ana A', callerAvatar: '/api/media/3' };

beforeEach(() => toasts.clear());
afterEach(() => document.body.replaceChildren());

const toastTexts = () => get(toasts).map((t) => `${t.kind}: ${t.message}`);
const names = (events: unknown[][]) => events.map(([event]) => event);

// The call:log requests on the chat socket, and a way to answer the last one.
function callLogs(t: ReturnType<typeof setup>) {
  const logs = t.chat.emitted.filter((e) => e[0] === 'call:log');
  return {
    payloads: logs.map((e) => e[1]),
    answer: (ack: unknown) => (logs.at(-1)!.at(-1) as (a: unknown) => void)(ack),
  };
}

describe('placing a one-to-one call', () => {
  it('offers at once, connects with one start sound, and logs "ended" once with the seconds since it connected', async () => {
    const t = setup();
    t.setClock(TEN - 5_000);
    expect(await t.dm.initiateCall(2, 'ben', '/api/media/9')).toBe(true);
    await flush();
    expect(names(t.sent())).toEqual(['call:initiate', 'sfu:offer']);
    expect(t.sent()[0][1]).toEqual({ recipientId: 2 });
    expect(get(t.dm.activeCall)).toMatchObject({
      peerId: 2,
      peerName: 'ben',
      connected: false,
      startedAt: TEN - 5_000,
    });

    const before = t.socket.emitted.length;
    expect(await t.dm.initiateCall(2, 'ben')).toBe(true);
    expect(t.socket.emitted.length).toBe(before);

    // The caller's path to the unit is up while the callee's phone still rings: not connected.
    t.pc().changeState('connected');
    expect(get(t.dm.activeCall)).toMatchObject({ answered: false, connected: false });
    t.setClock(TEN);
    t.socket.fire('call:answered', {});
    t.pc().changeState('disconnected');
    t.pc().changeState('connected');
    expect(get(t.dm.activeCall)?.connected).toBe(true);
    expect(t.monitors.filter((m) => m.startsWith('call'))).toEqual(['call start']);

    t.setClock(TEN + 89_600);
    t.socket.emitted.length = 0;
    t.dm.endCall();
    expect(callLogs(t).payloads).toEqual([{ kind: 'dm', peerId: 2, status: 'ended', duration: 90 }]);
    expect(t.sent()).toEqual([
      ['call:end', { targetId: 2 }],
      ['sfu:leave', {}],
    ]);
    expect(get(t.dm.activeCall)).toBeNull();
    expect(t.monitors.at(-1)).toBe('call end');
    callLogs(t).answer({ message: { id: 70, sender_id: 1, call_meta: { status: 'ended', duration: 90 } } });
    await flush();
    expect(t.injected).toEqual([['dm:2', { id: 70, sender_id: 1, call_meta: { status: 'ended', duration: 90 } }]]);

    // The service's end of the same call crosses the hang-up: no second log, no toast.
    t.socket.fire('call:ended', {});
    expect(callLogs(t).payloads).toHaveLength(1);
    expect(toastTexts()).toEqual([]);
  });

  it('logs an unanswered call as "missed", and on "call:declined" says the call was rejected', async () => {
    const t = setup();
    await t.dm.initiateCall(2, 'ben');
    t.dm.endCall();
    expect(callLogs(t).payloads).toEqual([{ kind: 'dm', peerId: 2, status: 'missed', duration: 0 }]);

    // Its path to the unit came up while it rang: a declined call never connected all the same.
    await t.dm.initiateCall(3, 'cem');
    t.pc().changeState('connected');
    t.socket.fire('call:declined', {});
    expect(callLogs(t).payloads.at(-1)).toEqual({ kind: 'dm', peerId: 3, status: 'missed', duration: 0 });
    expect(toastTexts()).toEqual(['danger: Call rejected.']);
    expect(get(t.dm.activeCall)).toBeNull();
  });

  it('refuses while a call rings, and ends on a refusal or an error of the service without a log', async () => {
    const t = setup();
    t.socket.fire('call:incoming', ANA);
    const sent = t.socket.emitted.length;
    expect(await t.dm.initiateCall(2, 'ben')).toBe(false);
    expect(t.socket.emitted.length).toBe(sent);
    expect(toastTexts()).toEqual(["danger: You're already in a call."]);
    t.dm.declineIncomingCall();
    expect(t.sent().at(-1)).toEqual(['call:decline', { callerId: 5 }]);

    toasts.clear();
    await t.dm.initiateCall(2, 'ben');
    t.answer('call:initiate', { error: 'This user only accepts calls from friends.' });
    await flush();
    expect(get(t.dm.activeCall)).toBeNull();
    expect(t.sent().at(-1)).toEqual(['sfu:leave', {}]);

    await t.dm.initiateCall(4, 'dan');
    t.socket.fire('call:error', { error: 'dan is in another call.' });
    t.socket.fire('call:error', {});
    expect(toastTexts()).toEqual([
      'danger: This user only accepts calls from friends.',
      'danger: dan is in another call.',
      'danger: Call error.',
    ]);
    expect(callLogs(t).payloads).toEqual([]);
  });

  it('ends a call whose connection fails instead of restarting ICE', async () => {
    const t = setup();
    await t.dm.initiateCall(2, 'ben');
    await flush();
    t.pc().fail();
    expect(t.pc().log).not.toContain('restartIce');
    expect(names(t.sent()).slice(-2)).toEqual(['call:end', 'sfu:leave']);
    expect(callLogs(t).payloads).toEqual([{ kind: 'dm', peerId: 2, status: 'missed', duration: 0 }]);
    expect(get(t.dm.activeCall)).toBeNull();
  });

  it('gives up a call whose media never connects, says so, and logs it as missed', async () => {
    const t = setup();
    await t.dm.initiateCall(2, 'ben');
    t.socket.fire('call:answered', {});
    expect(get(t.dm.activeCall)).toMatchObject({ answered: true, connected: false });
    t.socket.emitted.length = 0;
    t.pass(15_000);
    expect(toastTexts()).toEqual(["danger: Couldn't connect to voice."]);
    expect(names(t.sent())).toEqual(['call:end', 'sfu:leave']);
    expect(callLogs(t).payloads).toEqual([{ kind: 'dm', peerId: 2, status: 'missed', duration: 0 }]);
    expect(get(t.dm.activeCall)).toBeNull();

    // Connected, then lost: the call ends, and the user hears why.
    toasts.clear();
    await t.dm.initiateCall(3, 'cem');
    t.socket.fire('call:answered', {});
    t.pc().changeState('connected');
    t.pc().fail();
    expect(toastTexts()).toEqual(['danger: Voice connection lost.']);
    expect(callLogs(t).payloads.at(-1)).toMatchObject({ peerId: 3, status: 'ended' });
  });

  it('tells the callee it is over when placing fails after the call went out', async () => {
    const t = setup();
    t.refuseConnection();
    expect(await t.dm.initiateCall(2, 'ben')).toBe(false);
    expect(names(t.sent())).toEqual(['call:initiate', 'call:end', 'sfu:leave']);
    expect(toastTexts()).toEqual(['danger: No peer connection.']);

    const refused = setup();
    refused.refuseMic();
    expect(await refused.dm.initiateCall(2, 'ben')).toBe(false);
    expect(refused.sent()).toEqual([]);
    expect(toastTexts().slice(1)).toEqual(['danger: Microphone access denied.', "danger: Couldn't start the call."]);
  });
});

describe('a call that rings here', () => {
  it('answers with a start sound, plays the peer on the page’s one audio element, and never logs', async () => {
    const t = setup();
    t.socket.fire('call:incoming', ANA);
    expect(get(t.dm.incomingCall)).toEqual(ANA);
    expect(await t.dm.acceptIncomingCall()).toBe(true);
    await flush();
    expect(names(t.sent())).toEqual(['call:answer', 'sfu:offer']);
    expect(t.sent()[0][1]).toEqual({ callerId: 5 });
    expect(get(t.dm.incomingCall)).toBeNull();
    expect(get(t.dm.activeCall)).toMatchObject({ peerId: 5, peerName: 'Ana A', peerAvatar: '/api/media/3' });
    expect(t.monitors).toContain('call start');

    // Every remote track is the peer's, whatever its stream is called.
    const voice = new FakeTrack('audio');
    t.pc().ontrack?.({ track: voice, streams: [stream('not-a-user', voice)], receiver: {} });
    const element = document.getElementById('kavro-remote-audio') as HTMLAudioElement;
    expect(element.srcObject).not.toBeNull();
    expect(t.monitors).toContain('remote 5');
    t.dm.toggleDeafen();
    expect(element.muted).toBe(true);
    const screen = new FakeTrack('video');
    t.pc().ontrack?.({ track: screen, streams: [stream('x', screen)], receiver: {} });
    expect(get(t.dm.dmScreenSharingUsers).has(5)).toBe(true);
    expect(get(t.dm.dmScreenStreams).has(5)).toBe(true);

    t.socket.fire('call:peer-state', { muted: true, deafened: 1 });
    expect(get(t.dm.activeCall)).toMatchObject({ peerMuted: true, peerDeafened: false });
    t.socket.fire('call:screen-share', { userId: 5, sharing: false });
    expect(get(t.dm.dmScreenStreams).has(5)).toBe(false);

    t.socket.fire('call:ended', {});
    expect(toastTexts()).toEqual(['success: Call ended.']);
    expect(callLogs(t).payloads).toEqual([]);
    // The element stays for the next call, silent.
    expect(document.getElementById('kavro-remote-audio')).toBe(element);
    expect(element.srcObject).toBeNull();

    // The next call's audio starts muted while deafened.
    t.socket.fire('call:incoming', ANA);
    await t.dm.acceptIncomingCall();
    t.dm.toggleDeafen();
    const again = new FakeTrack('audio');
    t.pc().ontrack?.({ track: again, streams: [stream('5', again)], receiver: {} });
    expect(element.muted).toBe(true);
  });

  it('declines a second call at once while busy, and lets the first ring on', async () => {
    const t = setup();
    t.socket.fire('call:incoming', ANA);
    t.socket.fire('call:incoming', { callerId: 7, callerName: 'gus' });
    expect(t.sent()).toEqual([['call:decline', { callerId: 7 }]]);
    expect(get(t.dm.incomingCall)?.callerId).toBe(5);
    await t.dm.acceptIncomingCall();
    t.socket.fire('call:incoming', { callerId: 8, callerName: 'hal' });
    expect(t.sent().at(-1)).toEqual(['call:decline', { callerId: 8 }]);
    expect(get(t.dm.incomingCall)).toBeNull();
  });

  it('stops ringing quietly when the caller gives up, leaving a voice channel the user is in alone', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(9, 4, 'lounge');
    await flush();
    t.socket.emitted.length = 0;
    t.socket.fire('call:incoming', ANA);
    t.socket.fire('call:ended', {});
    expect(get(t.dm.incomingCall)).toBeNull();
    expect(t.sent()).toEqual([]);
    expect(toastTexts()).toEqual([]);
    expect(t.monitors).not.toContain('call end');
    expect(get(t.voice.activeVoiceChannel)?.channelId).toBe(9);
    // The channel's speaking monitors run on.
    expect(t.monitors).toEqual(['local 1']);
  });

  it.each([
    ['declined here', (t: ReturnType<typeof setup>) => t.dm.declineIncomingCall()],
    ['ended by an error of the service', (t: ReturnType<typeof setup>) => t.socket.fire('call:error', {})],
    ['ended by the ring time-out', (t: ReturnType<typeof setup>) => t.socket.fire('call:ended', {})],
  ])('leaves the speaking monitors of a voice channel alone when a call that only rang is %s', async (_, end) => {
    const t = setup();
    await t.voice.joinVoiceChannel(9, 4, 'lounge');
    const ben = new FakeTrack('audio');
    t.pc().ontrack?.({ track: ben, streams: [stream('2', ben)], receiver: {} });
    t.socket.fire('call:incoming', ANA);
    end(t);
    expect(get(t.dm.incomingCall)).toBeNull();
    expect(t.monitors).toEqual(['local 1', 'remote 2']);
    t.voice.leaveVoiceChannel();
    expect(t.monitors.slice(2)).toEqual(['stop 1', 'stop 2']);
  });

  it('answers nothing that stopped ringing while the switch dialog was open', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(9, 4, 'lounge');
    t.socket.fire('call:incoming', ANA);
    t.socket.emitted.length = 0;
    const answering = t.dm.acceptIncomingCall();
    t.socket.fire('call:ended', {});
    expect(await answering).toBe(false);
    expect(names(t.sent())).not.toContain('call:answer');
    expect(get(t.dm.activeCall)).toBeNull();
  });

  it('declines when the microphone is refused, and hangs up when it fails after answering', async () => {
    const t = setup();
    t.refuseMic();
    t.socket.fire('call:incoming', ANA);
    expect(await t.dm.acceptIncomingCall()).toBe(false);
    expect(t.sent()).toEqual([['call:decline', { callerId: 5 }]]);

    const late = setup();
    late.refuseConnection();
    late.socket.fire('call:incoming', ANA);
    expect(await late.dm.acceptIncomingCall()).toBe(false);
    expect(names(late.sent())).toEqual(['call:answer', 'call:end', 'sfu:leave']);
    expect(get(late.dm.activeCall)).toBeNull();
    expect(get(late.dm.incomingCall)).toBeNull();
  });
});

describe('switching to and from a one-to-one call', () => {
  it('hangs up a one-to-one call, logging it, before a voice channel is joined', async () => {
    const t = setup();
    await t.dm.initiateCall(2, 'ben');
    await flush();
    t.socket.emitted.length = 0;
    expect(await t.voice.joinVoiceChannel(9, 4, 'lounge')).toBe(true);
    expect(t.confirmed).toEqual([
      'Looks like you are in another voice channel. Are you sure you want to switch to lounge?',
    ]);
    expect(names(t.sent()).slice(0, 3)).toEqual(['call:end', 'sfu:leave', 'voice:join']);
    expect(callLogs(t).payloads).toHaveLength(1);
  });
});
