import { get, type Readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { toasts } from '$core/stores';
import { flush } from '$core/testing/ack-socket';
import { setup } from '../testing/engine-fakes';

beforeEach(() => toasts.clear());
afterEach(() => document.body.replaceChildren());

type World = ReturnType<typeof setup>;

// The same controls on each engine: only the session, the event names and the quality differ.
interface Engine {
  name: string;
  enter: (t: World) => Promise<boolean>;
  session: (t: World) => Readable<{ muted: boolean; deafened: boolean } | null>;
  toggleMute: (t: World) => void;
  toggleDeafen: (t: World) => void;
  startShare: (t: World) => Promise<boolean>;
  toggleShare: (t: World) => Promise<boolean>;
  sharing: (t: World) => Readable<boolean>;
  muteEvent: string;
  shareEvent: string;
  quality: string;
  // What a share without a session says, each time.
  shareRefusal: string[];
}

const engines: Engine[] = [
  {
    name: 'a voice channel',
    enter: (t) => t.voice.joinVoiceChannel(5, 9, 'lounge'),
    session: (t) => t.voice.activeVoiceChannel,
    toggleMute: (t) => t.voice.toggleVoiceMute(),
    toggleDeafen: (t) => t.voice.toggleVoiceDeafen(),
    startShare: (t) => t.voice.startScreenShare(),
    toggleShare: (t) => t.voice.toggleScreenShare(),
    sharing: (t) => t.voice.isLocalSharingScreen,
    muteEvent: 'voice:mute-state',
    shareEvent: 'voice:screen-share',
    quality: '{"maxBitrate":8000000,"maxFramerate":60}',
    shareRefusal: ['You need to join a voice channel first.'],
  },
  {
    name: 'a group call',
    enter: (t) => t.group.joinGroupCall(7),
    session: (t) => t.group.activeGroupCall,
    toggleMute: (t) => t.group.toggleGroupCallMute(),
    toggleDeafen: (t) => t.group.toggleGroupCallDeafen(),
    startShare: (t) => t.group.startGroupScreenShare(),
    toggleShare: (t) => t.group.toggleGroupScreenShare(),
    sharing: (t) => t.group.isGroupSharingScreen,
    muteEvent: 'group:call:mute-state',
    shareEvent: 'group:call:screen-share',
    quality: '{"maxBitrate":2500000,"maxFramerate":30}',
    shareRefusal: [],
  },
  {
    name: 'a one-to-one call',
    enter: (t) => t.dm.initiateCall(5, 'ben'),
    session: (t) => t.dm.activeCall,
    toggleMute: (t) => t.dm.toggleMute(),
    toggleDeafen: (t) => t.dm.toggleDeafen(),
    startShare: (t) => t.dm.startDmScreenShare(),
    toggleShare: (t) => t.dm.toggleDmScreenShare(),
    sharing: (t) => t.dm.isDmSharingScreen,
    muteEvent: 'call:mute-state',
    shareEvent: 'call:screen-share',
    quality: '{"maxBitrate":2500000,"maxFramerate":30}',
    shareRefusal: [],
  },
];

const messages = () => get(toasts).map((x) => x.message);

describe('the controls every engine shares', () => {
  it.each(engines)('refuse without a session in $name and send nothing', async (e) => {
    const t = setup();
    e.toggleMute(t);
    e.toggleDeafen(t);
    expect(await e.startShare(t)).toBe(false);
    expect(await e.toggleShare(t)).toBe(false);
    expect(t.sent()).toEqual([]);
    expect(messages()).toEqual([...e.shareRefusal, ...e.shareRefusal]);
  });

  it.each(engines)('mute, deafen and share in $name with its own events and quality', async (e) => {
    const t = setup();
    expect(await e.enter(t)).toBe(true);
    await flush();
    t.socket.emitted.length = 0;

    e.toggleMute(t);
    expect(t.mic.enabled).toBe(false);
    e.toggleDeafen(t);
    e.toggleMute(t);
    expect(t.mic.enabled).toBe(true);
    expect(get(e.session(t))).toMatchObject({ muted: false, deafened: true });
    expect(t.sent()).toEqual([
      [e.muteEvent, { muted: true, deafened: false }],
      [e.muteEvent, { muted: true, deafened: true }],
      [e.muteEvent, { muted: false, deafened: true }],
    ]);

    t.socket.emitted.length = 0;
    expect(await e.toggleShare(t)).toBe(true);
    expect(await e.startShare(t)).toBe(true);
    expect(get(e.sharing(t))).toBe(true);
    expect(t.pc().log).toContain(`setParameters {"encodings":[${e.quality}]}`);
    expect(await e.toggleShare(t)).toBe(false);
    expect(get(e.sharing(t))).toBe(false);
    expect(t.sent().filter(([event]) => event === e.shareEvent)).toEqual([
      [e.shareEvent, { sharing: true }],
      [e.shareEvent, { sharing: false }],
    ]);
    expect(t.monitors.filter((m) => m.startsWith('sound'))).toEqual(['sound on', 'sound off']);
  });

  it.each(engines)("answer the unit's offer only from $name, the one with a connection", async (e) => {
    const t = setup();
    await e.enter(t);
    await flush();
    t.socket.emitted.length = 0;
    t.socket.fire('sfu:offer', { type: 'offer', sdp: 'unit offer' });
    await flush();
    expect(t.sent()).toEqual([['sfu:answer', { type: 'answer', sdp: 'answer to unit offer' }]]);
    t.socket.fire('sfu:ice', { candidate: { candidate: 'c1', sdpMid: '0' } });
    await flush();
    expect(t.pc().log.at(-1)).toBe('ice c1');
  });
});
