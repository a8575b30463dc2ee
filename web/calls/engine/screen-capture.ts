// The own screen share of a session: one display capture at a time, sent on the connection to
// the forwarding unit with the engine's quality, announced to the service, and ended by the user
// either here or in the webview's own control.
import { get, readonly, writable } from 'svelte/store';
import type { MediaSessionConfig, MediaSessionDeps } from './media-session';

export type ScreenCaptureConfig = Pick<MediaSessionConfig, 'share' | 'shareEvent'>;

export type ScreenCaptureDeps = Pick<MediaSessionDeps, 'emit' | 'getDisplayMedia' | 'sounds'>;

// What the capture takes from the rest of its session.
export interface ScreenCaptureSession {
  warn: (what: string, error?: unknown) => void;
  // The connection to the unit, null without one.
  connection: () => RTCPeerConnection | null;
}

export function stopTracks(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

export function createScreenCapture(
  config: ScreenCaptureConfig,
  deps: ScreenCaptureDeps,
  session: ScreenCaptureSession,
) {
  const sharingLocal = writable(false);
  let capture: MediaStream | null = null;
  let screenSender: RTCRtpSender | null = null;
  // The display capture being asked for: a second press waits for it instead of asking again.
  let capturing: Promise<boolean> | null = null;

  function stopScreenCapture(announce: boolean): void {
    stopTracks(capture);
    capture = null;
    const pc = session.connection();
    if (screenSender && pc) {
      try {
        pc.removeTrack(screenSender);
      } catch {
        // The connection is closing.
      }
    }
    screenSender = null;
    sharingLocal.set(false);
    if (announce) {
      deps.emit(config.shareEvent, { sharing: false });
      deps.sounds.screenShareStop();
    }
  }

  // One capture at a time: a press while the webview still asks for one gets that one's result.
  function startScreenShare(): Promise<boolean> {
    if (get(sharingLocal)) return Promise.resolve(true);
    const pc = session.connection();
    if (!pc) return Promise.resolve(false);
    capturing ??= captureScreen(pc).finally(() => (capturing = null));
    return capturing;
  }

  async function captureScreen(connection: RTCPeerConnection): Promise<boolean> {
    const { width, height, frameRate, maxBitrate } = config.share;
    let display: MediaStream;
    try {
      display = await deps.getDisplayMedia({
        video: { width: { ideal: width }, height: { ideal: height }, frameRate: { ideal: frameRate, max: frameRate } },
        audio: false,
      });
    } catch {
      return false; // refused or cancelled
    }
    const track = display.getVideoTracks()[0];
    // The session may have ended, or another begun, while the webview asked.
    if (!track || session.connection() !== connection) {
      stopTracks(display);
      return false;
    }
    capture = display;
    // The user stopped it in the webview's own control.
    track.addEventListener('ended', () => {
      if (capture === display) stopScreenCapture(true);
    });
    try {
      screenSender = connection.addTrack(track, display);
    } catch (error) {
      session.warn('addTrack screen failed', error);
      stopTracks(display);
      capture = null;
      return false;
    }
    try {
      const parameters = screenSender.getParameters();
      const encoding = parameters.encodings?.[0] ?? {};
      parameters.encodings = [{ ...encoding, maxBitrate, maxFramerate: frameRate }];
      await screenSender.setParameters(parameters);
    } catch {
      // The webview keeps its own encoding.
    }
    sharingLocal.set(true);
    deps.emit(config.shareEvent, { sharing: true });
    deps.sounds.screenShareStart();
    return true;
  }

  return { sharingLocal: readonly(sharingLocal), startScreenShare, stopScreenCapture };
}
