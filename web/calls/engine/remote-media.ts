// What a session receives from the forwarding unit: each remote user's audio in an element of
// the page, their screens, who shares, and the speaking monitors the session started. A remote
// track belongs to the user whose id is its first stream's id (or to the one-to-one peer).
import { get, readonly, writable } from 'svelte/store';
import type { MediaSessionConfig, MediaSessionDeps } from './media-session';

export type RemoteMediaConfig = Pick<MediaSessionConfig, 'audio' | 'videoMarksSharing' | 'remoteUser'>;

export type RemoteMediaDeps = Pick<MediaSessionDeps, 'speaking' | 'sounds' | 'document'>;

export function createRemoteMedia(config: RemoteMediaConfig, deps: RemoteMediaDeps) {
  const screenStreams = writable<ReadonlyMap<number, MediaStream>>(new Map());
  const sharingUsers = writable<ReadonlySet<number>>(new Set());

  let deafened = false;
  const audioElements = new Map<number, HTMLAudioElement>();
  // The speaking monitors this session started.
  const monitored = new Set<number>();
  // The listeners on each remote track, with the user they were added for. The unit may hand a
  // track's section to another user: the track's old listeners go before new ones are added.
  const trackListeners = new Map<MediaStreamTrack, { userId: number; controller: AbortController }>();

  function setScreenStream(userId: number, stream: MediaStream): void {
    const next = new Map(get(screenStreams));
    next.set(userId, stream);
    screenStreams.set(next);
  }

  // Only while it still holds `stream`, or whatever it holds without one.
  function removeScreenStream(userId: number, stream?: MediaStream): void {
    const current = get(screenStreams);
    const held = current.get(userId);
    if (!held || (stream && held !== stream)) return;
    const next = new Map(current);
    next.delete(userId);
    screenStreams.set(next);
  }

  function setSharing(userId: number, on: boolean): boolean {
    const current = get(sharingUsers);
    const was = current.has(userId);
    if (was !== on) {
      const next = new Set(current);
      if (on) next.add(userId);
      else next.delete(userId);
      sharingUsers.set(next);
    }
    return was;
  }

  const singleAudio = 'single' in config.audio ? config.audio.single : null;

  function removeRemoteAudio(userId: number): void {
    const element = audioElements.get(userId);
    if (!element) return;
    element.srcObject = null;
    if (singleAudio) return;
    element.remove();
    audioElements.delete(userId);
  }

  // Created on first use; the single element stays in the map (and the page) for good.
  function audioElementFor(userId: number): HTMLAudioElement {
    const key = singleAudio ? 0 : userId;
    const existing = audioElements.get(key);
    if (existing) return existing;
    const element = deps.document.createElement('audio');
    element.id = singleAudio ?? `${'prefix' in config.audio ? config.audio.prefix : ''}${userId}`;
    element.autoplay = true;
    element.setAttribute('playsinline', '');
    element.hidden = true;
    deps.document.body.append(element);
    audioElements.set(key, element);
    return element;
  }

  function stopMonitor(userId: number): void {
    if (monitored.delete(userId)) deps.speaking.stopSpeakingMonitor(userId);
  }

  // The signal of `track`'s listeners for `userId`, ending those it had before.
  function listenersOf(track: MediaStreamTrack, userId: number): AbortSignal {
    trackListeners.get(track)?.controller.abort();
    const controller = new AbortController();
    trackListeners.set(track, { userId, controller });
    return controller.signal;
  }

  function dropListeners(which: (userId: number) => boolean): void {
    for (const [track, { userId, controller }] of trackListeners) {
      if (!which(userId)) continue;
      controller.abort();
      trackListeners.delete(track);
    }
  }

  function attachRemoteAudio(userId: number, stream: MediaStream, track: MediaStreamTrack, receiver: RTCRtpReceiver) {
    const element = audioElementFor(userId);
    element.muted = deafened;
    element.srcObject = stream;
    void element.play()?.catch(() => undefined);
    if (userId > 0) {
      deps.speaking.monitorRemoteSpeaking(userId, receiver);
      monitored.add(userId);
    }
    const signal = listenersOf(track, userId);
    if (!singleAudio) track.addEventListener('ended', () => removeRemoteAudio(userId), { signal });
  }

  function attachRemoteVideo(userId: number, stream: MediaStream, track: MediaStreamTrack): void {
    setScreenStream(userId, stream);
    const signal = listenersOf(track, userId);
    if (!config.videoMarksSharing) {
      track.addEventListener('ended', () => removeScreenStream(userId, stream), { signal });
      return;
    }
    setSharing(userId, true);
    const hide = (): void => removeScreenStream(userId, stream);
    track.addEventListener('mute', hide, { signal });
    track.addEventListener('ended', hide, { signal });
    track.addEventListener(
      'unmute',
      () => {
        setScreenStream(userId, stream);
        setSharing(userId, true);
      },
      { signal },
    );
  }

  function onTrack(event: RTCTrackEvent): void {
    if (config.remoteUser) {
      const userId = config.remoteUser();
      const stream = event.streams[0] ?? new MediaStream([event.track]);
      if (event.track.kind === 'audio') attachRemoteAudio(userId, stream, event.track, event.receiver);
      else if (event.track.kind === 'video' && userId > 0) attachRemoteVideo(userId, stream, event.track);
      return;
    }
    const stream = event.streams[0];
    const userId = stream ? Number(stream.id) : Number.NaN;
    if (!stream || stream.id.trim() === '' || !Number.isFinite(userId) || userId <= 0) return;
    if (event.track.kind === 'audio') attachRemoteAudio(userId, stream, event.track, event.receiver);
    else if (event.track.kind === 'video') attachRemoteVideo(userId, stream, event.track);
  }

  return {
    screenStreams: readonly(screenStreams),
    sharingUsers: readonly(sharingUsers),
    onTrack,
    monitorLocal(userId: number, stream: MediaStream): void {
      deps.speaking.monitorLocalSpeaking(userId, stream, true);
      monitored.add(userId);
    },
    setDeafened(on: boolean): void {
      deafened = on;
      for (const element of audioElements.values()) element.muted = on;
    },
    // "…user-left": everything of that user goes.
    dropParticipant(userId: number): void {
      removeRemoteAudio(userId);
      stopMonitor(userId);
      dropListeners((owner) => owner === userId);
      removeScreenStream(userId);
      setSharing(userId, false);
    },
    // A remote user's share state as the service reports it; sounds only on a real change.
    remoteShareState(userId: number, sharing: boolean): void {
      const was = setSharing(userId, sharing);
      if (!sharing) removeScreenStream(userId);
      if (!was && sharing) deps.sounds.screenShareStart();
      if (was && !sharing) deps.sounds.screenShareStop();
    },
    // The connection went: its tracks leave the page.
    detachTracks(): void {
      dropListeners(() => true);
      for (const userId of [...audioElements.keys()]) removeRemoteAudio(userId);
    },
    // The end of the session.
    clear(): void {
      for (const userId of monitored) deps.speaking.stopSpeakingMonitor(userId);
      monitored.clear();
      screenStreams.set(new Map());
      sharingUsers.set(new Set());
      deafened = false;
    },
  };
}

export type RemoteMedia = ReturnType<typeof createRemoteMedia>;
