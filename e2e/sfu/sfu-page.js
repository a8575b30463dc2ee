// The client side of the forwarding unit's signalling, as the voice engines run it, over the
// voice socket: the page offers its own tracks, answers the unit's offers, queues candidates
// that come before a remote description, and notes remote tracks with their stream ids.
// Loaded into a page after socket.io-client; the test drives it through window.sfu.
(() => {
  const state = {
    tracks: [],
    errors: [],
    sent: { offer: 0, answer: 0, ice: 0, leave: 0 },
    heard: { offer: 0, answer: 0, ice: 0 },
  };
  let socket = null;
  let pc = null;
  const pendingIce = [];

  const emit = (event, payload) => {
    state.sent[event.slice('sfu:'.length)] += 1;
    socket.emit(event, payload);
  };

  const onDescription = async (message) => {
    state.heard[message.type] += 1;
    if (!pc) return;
    try {
      await pc.setRemoteDescription({ type: message.type, sdp: message.sdp });
      for (const candidate of pendingIce.splice(0)) await pc.addIceCandidate(candidate);
      if (message.type === 'offer') {
        await pc.setLocalDescription();
        if (pc.localDescription) emit('sfu:answer', { type: 'answer', sdp: pc.localDescription.sdp });
      }
    } catch (e) {
      state.errors.push(`handleRemoteDescription failed: ${e}`);
    }
  };

  const onIce = async ({ candidate }) => {
    state.heard.ice += 1;
    if (!pc) return;
    if (!pc.remoteDescription) return void pendingIce.push(candidate);
    await pc.addIceCandidate(candidate).catch((e) => state.errors.push(`addIceCandidate failed: ${e}`));
  };

  // The sections of a description in which the unit sends a track, by kind and stream id.
  const sendingSections = (sdp) =>
    sdp
      .split(/\r\n(?=m=)/)
      .slice(1)
      .map((section) => ({
        kind: section.slice(2, section.indexOf(' ')),
        port: section.split(' ')[1],
        direction: section.match(/^a=(sendrecv|sendonly|recvonly|inactive)$/m)?.[1],
        stream: section.match(/^a=msid:(\S+)/m)?.[1],
      }))
      .filter((s) => s.port !== '0' && s.stream && (s.direction === 'sendonly' || s.direction === 'sendrecv'))
      .map(({ kind, stream }) => ({ kind, stream }));

  window.sfu = {
    state,
    connect: (url, token) =>
      new Promise((resolve, reject) => {
        socket = io(url, { auth: { token }, reconnection: false });
        socket.on('sfu:offer', onDescription);
        socket.on('sfu:answer', onDescription);
        socket.on('sfu:ice', onIce);
        socket.once('connect', resolve);
        socket.once('connect_error', (e) => reject(new Error(e.message)));
      }),
    // A test-only request: the answer's fields, or a rejection with its error.
    request: (event, payload) =>
      new Promise((resolve, reject) => {
        socket.timeout(5000).emit(event, payload, (timedOut, answer) => {
          if (timedOut) reject(new Error(`${event}: no answer`));
          else if (answer.error) reject(new Error(answer.error));
          else resolve(answer);
        });
      }),
    async start() {
      pc = new RTCPeerConnection({ iceServers: [], bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' });
      pc.onicecandidate = (e) => {
        if (e.candidate) emit('sfu:ice', { candidate: e.candidate.toJSON() });
      };
      pc.onnegotiationneeded = async () => {
        try {
          await pc.setLocalDescription();
          if (pc.localDescription) emit('sfu:offer', { type: 'offer', sdp: pc.localDescription.sdp });
        } catch (e) {
          state.errors.push(`negotiationneeded failed: ${e}`);
        }
      };
      pc.ontrack = (e) => {
        state.tracks.push({ kind: e.track.kind, stream: e.streams[0]?.id ?? null, mid: e.transceiver.mid });
      };
      const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of mic.getTracks()) pc.addTrack(track, mic);
    },
    // A moving canvas stands in for a screen capture.
    addScreen() {
      const canvas = document.createElement('canvas');
      canvas.width = 320;
      canvas.height = 180;
      const g = canvas.getContext('2d');
      let n = 0;
      setInterval(() => {
        g.fillStyle = `hsl(${n++ % 360} 80% 50%)`;
        g.fillRect(0, 0, 320, 180);
      }, 33);
      const stream = canvas.captureStream(30);
      pc.addTrack(stream.getVideoTracks()[0], stream);
    },
    leave() {
      emit('sfu:leave', {});
      pc.close();
      pc = null;
    },
    disconnect: () => socket.disconnect(),
    connected: () => socket.connected,
    connectionState: () => pc?.connectionState ?? 'none',
    hasRemoteDescription: () => Boolean(pc?.remoteDescription),
    liveRemoteTracks: () => (pc?.currentRemoteDescription ? sendingSections(pc.currentRemoteDescription.sdp) : []),
    // Bytes and decoded frames received per section.
    async inbound() {
      const out = [];
      if (!pc) return out;
      (await pc.getStats()).forEach((s) => {
        if (s.type !== 'inbound-rtp') return;
        out.push({ kind: s.kind, mid: s.mid, bytes: s.bytesReceived ?? 0, frames: s.framesDecoded ?? 0 });
      });
      return out;
    },
  };
})();
