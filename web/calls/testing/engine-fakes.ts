// The call engines on fakes of what they use: a peer connection that behaves as the webview's
// does as far as an engine can tell, tracks, streams, the voice and chat sockets, a switch whose
// dialog the test answers, and recorded monitors and sounds.
import { ackRequest } from '$core/api/ack-request';
import type { VoiceEmitAck } from '$core/api/protocol';
import { FakeSocket } from '$core/testing/fake-socket';
import { groupRow } from '$core/testing/records';
import { createCallSwitch } from '../engine/call-switch';
import { createDmCall } from '../engine/dm-call';
import type { EngineDeps } from '../engine/engine-deps';
import { createGroupCall } from '../engine/group-call';
import { createVoiceChannel } from '../engine/voice-channel';

// A peer connection that does what the webview does with descriptions, as far as an engine
// can tell: implicit offers and answers, an implicit rollback of a pending offer, and
// negotiation raised by tracks and by an ICE restart.
export class FakePeerConnection {
  static made: FakePeerConnection[] = [];
  onicecandidate: ((e: { candidate: { toJSON: () => unknown } | null }) => void) | null = null;
  onnegotiationneeded: (() => void) | null = null;
  ontrack: ((e: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  connectionState = 'new';
  signalingState: RTCSignalingState = 'stable';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  readonly log: string[] = [];
  readonly senders: {
    track: MediaStreamTrack;
    getParameters: () => RTCRtpSendParameters;
    setParameters: (p: unknown) => Promise<void>;
  }[] = [];
  closed = false;
  private offers = 0;

  constructor() {
    FakePeerConnection.made.push(this);
  }
  private negotiate(): void {
    queueMicrotask(() => this.onnegotiationneeded?.());
  }
  addTrack(track: MediaStreamTrack) {
    this.log.push(`addTrack ${track.kind}`);
    const sender = {
      track,
      getParameters: () => ({ encodings: [{}] }) as unknown as RTCRtpSendParameters,
      setParameters: async (p: unknown) => void this.log.push(`setParameters ${JSON.stringify(p)}`),
    };
    this.senders.push(sender);
    this.negotiate();
    return sender;
  }
  removeTrack(): void {
    this.log.push('removeTrack');
    this.negotiate();
  }
  async setLocalDescription(): Promise<void> {
    if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: `answer to ${this.remoteDescription?.sdp}` };
      this.signalingState = 'stable';
    } else {
      this.offers += 1;
      this.localDescription = { type: 'offer', sdp: `offer ${this.offers}` };
      this.signalingState = 'have-local-offer';
    }
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void> {
    if (d.type === 'offer' && this.signalingState === 'have-local-offer') this.log.push('rollback');
    this.remoteDescription = d;
    this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
    this.log.push(`remote ${d.type}`);
  }
  async addIceCandidate(c: RTCIceCandidateInit): Promise<void> {
    this.log.push(`ice ${c.candidate}`);
  }
  restartIce(): void {
    this.log.push('restartIce');
    this.negotiate();
  }
  close(): void {
    this.closed = true;
  }
  fail(): void {
    this.changeState('failed');
  }
  changeState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

export class FakeTrack extends EventTarget {
  enabled = true;
  readyState = 'live';
  constructor(readonly kind: string) {
    super();
  }
  stop(): void {
    this.readyState = 'ended';
  }
}

export function stream(id: string, ...tracks: FakeTrack[]): MediaStream {
  return {
    id,
    getTracks: () => tracks,
    getAudioTracks: () => tracks.filter((t) => t.kind === 'audio'),
    getVideoTracks: () => tracks.filter((t) => t.kind === 'video'),
  } as unknown as MediaStream;
}

export function setup() {
  FakePeerConnection.made = [];
  const socket = new FakeSocket();
  socket.open();
  const chat = new FakeSocket();
  chat.open();
  const confirmed: string[] = [];
  let confirmAnswer = true;
  const callSwitch = createCallSwitch({
    confirm: async (options) => {
      confirmed.push(options.message);
      return confirmAnswer;
    },
  });
  const mic = new FakeTrack('audio');
  let micRefused = false;
  let connectionRefused = false;
  let clock = 1_000;
  const monitors: string[] = [];
  const injected: unknown[] = [];
  // Timers by their time from now, until they run or are cancelled.
  const timers = new Set<{ ms: number; run: () => void }>();
  const deps: EngineDeps = {
    emit: (event, payload) => socket.emit(event, payload),
    emitAck: ((event: string, payload: unknown, timeoutMs = 10_000) =>
      ackRequest(socket, event, payload, timeoutMs, { waitForConnection: false, details: false })) as VoiceEmitAck,
    pushes: () => socket.asSocket(),
    rtcConfiguration: () => ({ iceServers: [] }),
    createPeerConnection: () => {
      if (connectionRefused) throw new Error('No peer connection.');
      return new FakePeerConnection() as unknown as RTCPeerConnection;
    },
    captureMicrophone: async () => {
      if (micRefused) throw new DOMException('Permission denied', 'NotAllowedError');
      mic.readyState = 'live';
      return stream('capture', mic);
    },
    createMicPipeline: async (capture) => ({ stream: capture, stop: () => mic.stop() }),
    getDisplayMedia: async () => stream('display', new FakeTrack('video')),
    speaking: {
      monitorLocalSpeaking: (id) => monitors.push(`local ${id}`),
      monitorRemoteSpeaking: (id) => monitors.push(`remote ${id}`),
      stopSpeakingMonitor: (id) => monitors.push(`stop ${id}`),
    },
    after: (ms, run) => {
      const timer = { ms, run };
      timers.add(timer);
      return () => timers.delete(timer);
    },
    myId: () => 1,
    sounds: { screenShareStart: () => monitors.push('sound on'), screenShareStop: () => monitors.push('sound off') },
    document,
    callSwitch,
    now: () => clock,
  };
  const chatLink = {
    emitAck: ((event: string, payload: unknown) =>
      ackRequest(chat, event, payload, 10_000, { waitForConnection: false, details: true })) as never,
  };
  const injectLocalMessage = (key: string, message: unknown) => injected.push([key, message]);
  const dm = createDmCall({
    ...deps,
    chat: chatLink,
    injectLocalMessage,
    callSounds: { callStart: () => monitors.push('call start'), callEnd: () => monitors.push('call end') },
  });
  const voice = createVoiceChannel(deps);
  const group = createGroupCall({
    ...deps,
    chat: chatLink,
    conversations: () => [{ ...groupRow(7), name: 'Trip' }],
    injectLocalMessage,
  });
  const unbind = [dm.bindCallEvents(), voice.bindChannelVoiceEvents(), group.bindGroupCallEvents()];
  return {
    // What the engines were given; a test may swap a facility before using it.
    deps,
    socket,
    chat,
    dm,
    voice,
    group,
    mic,
    refuseMic: () => (micRefused = true),
    refuseConnection: () => (connectionRefused = true),
    setClock: (ms: number) => (clock = ms),
    // Runs every timer that is due within `ms`.
    pass(ms: number) {
      for (const timer of [...timers]) {
        if (timer.ms > ms) continue;
        timers.delete(timer);
        timer.run();
      }
    },
    timers,
    monitors,
    injected,
    confirmed,
    refuseSwitch: () => (confirmAnswer = false),
    pc: () => FakePeerConnection.made.at(-1)!,
    // The events sent on the voice socket, without their acknowledgement callbacks.
    sent: () => socket.emitted.map(([event, payload]) => [event, payload]),
    // Answers the oldest unanswered request of that event.
    answer(event: string, ack: unknown) {
      const pending = socket.emitted.find((e) => e[0] === event && typeof e.at(-1) === 'function');
      if (!pending) throw new Error(`no '${event}' request`);
      const callback = pending.at(-1) as (a: unknown) => void;
      pending.pop();
      callback(ack);
    },
    unbind: () => unbind.forEach((u) => u()),
  };
}
