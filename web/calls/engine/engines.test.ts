import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toasts } from '$core/stores';
import { flush } from '$core/testing/ack-socket';
import { FakeTrack, setup, stream } from '../testing/engine-fakes';

beforeEach(() => toasts.clear());
afterEach(() => document.body.replaceChildren());

describe('the voice channel engine', () => {
  it('joins before it offers, and queues the candidates that come before the answer', async () => {
    const t = setup();
    expect(await t.voice.joinVoiceChannel(5, 9, 'lounge')).toBe(true);
    await flush();
    expect(t.sent().map(([event]) => event)).toEqual(['voice:join', 'sfu:offer']);
    expect(t.sent()[0][1]).toEqual({ channelId: 5, serverId: 9 });
    expect(t.sent()[1][1]).toEqual({ type: 'offer', sdp: 'offer 1' });
    expect(get(t.voice.activeVoiceChannel)).toMatchObject({ channelId: 5, channelName: 'lounge', muted: false });
    expect(t.monitors).toEqual(['local 1']);

    // The unit's candidates outrun its answer: they wait for it, then go in arrival order.
    t.socket.fire('sfu:ice', { candidate: { candidate: 'c1', sdpMid: '0' } });
    t.socket.fire('sfu:ice', { candidate: { candidate: 'c2', sdpMid: '0' } });
    expect(t.pc().log).toEqual(['addTrack audio']);
    t.socket.fire('sfu:answer', { type: 'answer', sdp: 'unit answer' });
    await flush();
    t.socket.fire('sfu:ice', { candidate: { candidate: 'c3', sdpMid: '0' } });
    await flush();
    expect(t.pc().log).toEqual(['addTrack audio', 'remote answer', 'ice c1', 'ice c2', 'ice c3']);

    // The same channel again: nothing is sent.
    const before = t.socket.emitted.length;
    expect(await t.voice.joinVoiceChannel(5, 9, 'lounge')).toBe(true);
    expect(t.socket.emitted.length).toBe(before);
  });

  it("yields to the unit's offer, answers it and offers again; restarts ICE when the path fails", async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    await flush();
    t.socket.emitted.length = 0;
    // Our offer is pending when the unit's crosses it: it is applied (rolling ours back).
    t.socket.fire('sfu:offer', { type: 'offer', sdp: 'unit offer' });
    await flush();
    expect(t.pc().log).toContain('rollback');
    expect(t.sent()).toEqual([['sfu:answer', { type: 'answer', sdp: 'answer to unit offer' }]]);

    t.socket.emitted.length = 0;
    t.pc().fail();
    await flush();
    expect(t.pc().log.at(-1)).toBe('restartIce');
    expect(t.sent()).toEqual([['sfu:offer', { type: 'offer', sdp: 'offer 2' }]]);
  });

  it('labels remote audio by the stream id, mutes it while deafened, and ignores ids that are no user', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    const track = (kind: string, id: string) => {
      const tr = new FakeTrack(kind);
      t.pc().ontrack?.({ track: tr, streams: id === 'none' ? [] : [stream(id, tr)], receiver: {} });
      return tr;
    };
    for (const bad of ['0', '', 'abc', '-3', 'none']) track('audio', bad);
    expect(document.querySelectorAll('audio').length).toBe(0);

    t.voice.toggleVoiceDeafen();
    const ben = track('audio', '2');
    const element = document.getElementById('kavro-vc-audio-2') as HTMLAudioElement;
    expect(element.muted).toBe(true);
    expect(t.monitors).toContain('remote 2');
    t.voice.toggleVoiceDeafen();
    expect(element.muted).toBe(false);
    expect(t.mic.enabled).toBe(true);
    expect(t.sent().slice(-2).map(([, p]) => p)).toEqual([
      { muted: false, deafened: true },
      { muted: false, deafened: false },
    ]);

    ben.dispatchEvent(new Event('ended'));
    expect(document.getElementById('kavro-vc-audio-2')).toBeNull();
  });

  it('applies a server mute once, without telling the service, and shares the screen with its quality', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    await flush();
    t.socket.emitted.length = 0;
    t.socket.fire('voice:server-muted', { muted: true });
    t.socket.fire('voice:server-muted', { muted: true });
    t.socket.fire('voice:server-muted', { muted: false });
    expect(t.mic.enabled).toBe(false);
    expect(get(t.voice.activeVoiceChannel)?.muted).toBe(true);
    expect(get(toasts).map((x) => x.message)).toEqual(['You were muted by a server admin.']);
    expect(t.sent()).toEqual([]);

    expect(await t.voice.startScreenShare()).toBe(true);
    await flush();
    expect(t.sent()).toEqual([
      ['voice:screen-share', { sharing: true }],
      ['sfu:offer', { type: 'offer', sdp: 'offer 2' }],
    ]);
    expect(t.pc().log).toContain('setParameters {"encodings":[{"maxBitrate":8000000,"maxFramerate":60}]}');
    expect(get(t.voice.isLocalSharingScreen)).toBe(true);
    // The user ends it in the webview's own control.
    const screen = t.pc().senders.at(-1)!.track as unknown as FakeTrack;
    screen.dispatchEvent(new Event('ended'));
    expect(t.sent().at(-1)).toEqual(['voice:screen-share', { sharing: false }]);
    expect(t.monitors.filter((m) => m.startsWith('sound'))).toEqual(['sound on', 'sound off']);
    vi.useRealTimers();
  });

  it('keeps occupants as the service sends them and drops a leaver everywhere', async () => {
    const t = setup();
    t.socket.fire('voice:channel-users', { channelId: 5, users: [{ id: 2, username: 'ben' }, { id: 3, username: 'cem' }] });
    t.socket.fire('voice:screen-share', { userId: 3, sharing: true });
    t.socket.fire('voice:screen-share', { userId: 3, sharing: true });
    expect(t.monitors).toEqual(['sound on']);
    t.socket.fire('voice:user-left', { channelId: 5, userId: 3 });
    expect(get(t.voice.voiceChannelUsersByChannel)[5].map((u) => u.id)).toEqual([2]);
    expect(get(t.voice.screenSharingUsers).has(3)).toBe(false);

    const refresh = t.voice.refreshServerVoiceUsers(9, [5, 6]);
    t.answer('voice:server-channel-users', { channels: { '6': [{ id: 4, username: 'dan' }] } });
    await refresh;
    expect(Object.keys(get(t.voice.voiceChannelUsersByChannel))).toEqual(['6']);
  });
});

describe('switching and group calls', () => {
  it('asks before leaving a group call for a channel, and stays when cancelled', async () => {
    const t = setup();
    await t.group.joinGroupCall(7);
    t.refuseSwitch();
    expect(await t.voice.joinVoiceChannel(5, 9, 'lounge')).toBe(false);
    expect(t.confirmed).toEqual([
      'Looks like you are in another voice channel. Are you sure you want to switch to lounge?',
    ]);
    expect(get(t.group.activeGroupCall)?.groupId).toBe(7);

    const t2 = setup();
    await t2.group.joinGroupCall(7);
    await flush();
    t2.socket.emitted.length = 0;
    expect(await t2.voice.joinVoiceChannel(5, 9, 'lounge')).toBe(true);
    expect(t2.sent().slice(0, 3).map(([event]) => event)).toEqual(['group:call:leave', 'sfu:leave', 'voice:join']);
    expect(get(t2.group.activeGroupCall)).toBeNull();
  });

  it('logs the start of a call it created, keeps participants once, and leaves when the call ends', async () => {
    const t = setup();
    await t.group.joinGroupCall(7);
    t.answer('group:call:join', { created: true, participants: [{ id: 1, username: 'me' }] });
    await flush();
    const log = t.chat.emitted.find((e) => e[0] === 'call:log');
    expect(log?.[1]).toEqual({ kind: 'group', groupId: 7, status: 'started', duration: 0 });
    (log!.at(-1) as (a: unknown) => void)({ message: { id: 40, sender_id: 1, call_meta: { status: 'started' } } });
    await flush();
    expect(t.injected).toEqual([['group:7', { id: 40, sender_id: 1, call_meta: { status: 'started' } }]]);

    const ben = { id: 2, username: 'ben' };
    t.socket.fire('group:call:user-joined', { groupId: 7, user: ben });
    t.socket.fire('group:call:user-joined', { groupId: 7, user: ben });
    expect(get(t.group.groupCallParticipants)[7].map((u) => u.id)).toEqual([1, 2]);

    // A remote video marks its sharer in a group call.
    const video = new FakeTrack('video');
    t.pc().ontrack?.({ track: video, streams: [stream('2', video)], receiver: {} });
    expect(get(t.group.groupScreenSharingUsers).has(2)).toBe(true);
    video.dispatchEvent(new Event('mute'));
    expect(get(t.group.groupScreenStreams).has(2)).toBe(false);

    t.socket.emitted.length = 0;
    t.socket.fire('group:call:ended', { groupId: 8 });
    expect(get(t.group.activeGroupCall)?.groupId).toBe(7);
    t.socket.fire('group:call:ended', { groupId: 7 });
    expect(t.sent().map(([event]) => event)).toEqual(['group:call:leave', 'sfu:leave']);
    expect(get(t.group.activeGroupCall)).toBeNull();
    expect(get(t.group.groupCallParticipants)[7]).toBeUndefined();
  });

  it('binds each engine once until unbound', () => {
    const t = setup();
    const count = () => t.socket.listenerCount('sfu:offer');
    expect(count()).toBe(3);
    expect(t.voice.bindChannelVoiceEvents()).toBeTypeOf('function');
    expect(t.dm.bindCallEvents()).toBeTypeOf('function');
    expect(count()).toBe(3);
    t.unbind();
    expect(count()).toBe(0);
  });
});

describe('a media path that does not come up', () => {
  const toastTexts = () => get(toasts).map((x) => x.message);

  it.each([
    ['voice channel', (t: ReturnType<typeof setup>) => t.voice.joinVoiceChannel(5, 9, 'lounge'), ['voice:leave', 'sfu:leave']],
    ['group call', (t: ReturnType<typeof setup>) => t.group.joinGroupCall(7), ['group:call:leave', 'sfu:leave']],
  ])('leaves a %s that never connects, saying so', async (_, join, leaves) => {
    const t = setup();
    await join(t);
    await flush();
    const connected = () => get(t.voice.voiceMediaConnected) || get(t.group.groupMediaConnected);
    // The unit's checks fail: the restart is tried, and the time runs on.
    t.pc().fail();
    expect(t.pc().log).toContain('restartIce');
    expect(connected()).toBe(false);
    t.socket.emitted.length = 0;
    t.pass(14_999);
    expect(t.sent()).toEqual([]);
    t.pass(15_000);
    expect(toastTexts()).toEqual(["Couldn't connect to voice."]);
    expect(t.sent().map(([event]) => event).slice(0, 2)).toEqual(leaves);
    expect(get(t.voice.activeVoiceChannel) ?? get(t.group.activeGroupCall)).toBeNull();
    expect(t.pc().closed).toBe(true);
    expect(t.timers.size).toBe(0);
  });

  it('keeps a path that comes back, and leaves one that stays lost', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    t.pc().changeState('connected');
    expect(get(t.voice.voiceMediaConnected)).toBe(true);
    expect(t.timers.size).toBe(0);
    t.pc().changeState('disconnected');
    expect(get(t.voice.voiceMediaConnected)).toBe(false);
    t.pc().changeState('connected');
    t.pass(15_000);
    expect(get(t.voice.activeVoiceChannel)?.channelId).toBe(5);

    t.pc().fail();
    t.pass(15_000);
    expect(toastTexts()).toEqual(['Voice connection lost.']);
    expect(get(t.voice.activeVoiceChannel)).toBeNull();
  });
});

describe('what one session owns', () => {
  it('stops only the speaking monitors it started', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    const voice = new FakeTrack('audio');
    t.pc().ontrack?.({ track: voice, streams: [stream('2', voice)], receiver: {} });
    t.socket.fire('voice:user-left', { channelId: 5, userId: 3 });
    t.voice.leaveVoiceChannel();
    expect(t.monitors).toEqual(['local 1', 'remote 2', 'stop 1', 'stop 2']);
  });

  it('takes a video section the unit hands from one sharer to the next for the new sharer only', async () => {
    const t = setup();
    await t.group.joinGroupCall(7);
    const section = new FakeTrack('video');
    const ana = stream('2', section);
    const ben = stream('3', section);
    t.pc().ontrack?.({ track: section, streams: [ana], receiver: {} });
    // Ana stops: the unit idles her section, then gives it to Ben.
    section.dispatchEvent(new Event('mute'));
    t.socket.fire('group:call:screen-share', { userId: 2, sharing: false });
    t.pc().ontrack?.({ track: section, streams: [ben], receiver: {} });
    section.dispatchEvent(new Event('unmute'));
    expect([...get(t.group.groupScreenStreams)]).toEqual([[3, ben]]);
    expect([...get(t.group.groupScreenSharingUsers)]).toEqual([3]);

    // Ben's pause and resume come back as Ben's.
    section.dispatchEvent(new Event('mute'));
    section.dispatchEvent(new Event('unmute'));
    expect([...get(t.group.groupScreenStreams)]).toEqual([[3, ben]]);
  });

  it('captures one screen at a time, however often the button is pressed', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    const asked: FakeTrack[] = [];
    const grants: (() => void)[] = [];
    t.deps.getDisplayMedia = () =>
      new Promise((resolve) => {
        const track = new FakeTrack('video');
        asked.push(track);
        grants.push(() => resolve(stream('display', track)));
      });
    const first = t.voice.toggleScreenShare();
    const second = t.voice.toggleScreenShare();
    for (const grant of grants) grant();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(asked).toHaveLength(1);
    expect(t.pc().log.filter((l) => l === 'addTrack video')).toHaveLength(1);

    t.voice.stopScreenShare();
    expect(asked.map((track) => track.readyState)).toEqual(['ended']);
    expect(t.pc().log).toContain('removeTrack');
  });

  it('drops a capture granted after its session ended', async () => {
    const t = setup();
    await t.voice.joinVoiceChannel(5, 9, 'lounge');
    const screen = new FakeTrack('video');
    let grant: () => void = () => undefined;
    t.deps.getDisplayMedia = () => new Promise((resolve) => (grant = () => resolve(stream('display', screen))));
    const sharing = t.voice.startScreenShare();
    t.voice.leaveVoiceChannel();
    await t.voice.joinVoiceChannel(6, 9, 'stage');
    grant();
    expect(await sharing).toBe(false);
    expect(screen.readyState).toBe('ended');
    expect(t.pc().log).not.toContain('addTrack video');
  });
});
