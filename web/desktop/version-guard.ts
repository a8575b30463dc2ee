// The version guard: asks the service which client versions may run, at start, every minute,
// when the window gains focus or the page becomes visible, when the network comes back and when
// the chat socket reconnects, and raises a required or an optional update.
import { get, type Readable } from 'svelte/store';
import { connectionState as chatConnectionState, type ConnectionState } from '$core/api/sockets';
import type { UpdateDescriptor } from '$core/records';
import { forceUpdate, updateAvailable } from '$core/stores';
import { fetchVersionAnswer, type VersionAnswer } from './updates';
import { getAppVersion, isVersionLower } from './version';

export const VERSION_CHECK_INTERVAL_MS = 60_000;
export const VERSION_TIMEOUT_MS = 5_000;

export interface VersionGuardDeps {
  fetchVersions: () => Promise<VersionAnswer>;
  appVersion: () => Promise<string>;
  connectionState: Readable<ConnectionState>;
  win: () => Window | null;
}

export interface VersionGuard {
  checkVersion(): Promise<void>;
  dismissSoftUpdate(): void;
  startVersionGuard(): void;
  stopVersionGuard(): void;
}

export function createVersionGuard(deps: VersionGuardDeps): VersionGuard {
  let versionTimer: ReturnType<typeof setInterval> | null = null;
  let bound: { win: Window; focus: () => void; visibility: () => void; online: () => void } | null = null;
  let socketUnsub: (() => void) | null = null;
  let lastConnState: ConnectionState | null = null;
  let dismissedSoftVersion: string | null = null;

  async function checkVersion(): Promise<void> {
    let answer: VersionAnswer;
    let current: string;
    try {
      answer = await deps.fetchVersions();
      current = await deps.appVersion();
    } catch {
      // Offline, timed out or refused: what the stores say stays.
      return;
    }
    const { minimumVersion, latestVersion, updateUrl, setupUrl } = answer;
    if (minimumVersion && isVersionLower(current, minimumVersion)) {
      updateAvailable.set(null);
      forceUpdate.set({
        required: true,
        currentVersion: current,
        minimumVersion,
        latestVersion: latestVersion ?? minimumVersion,
        updateUrl,
        setupUrl,
      });
      return;
    }
    forceUpdate.set(null);
    if (latestVersion && isVersionLower(current, latestVersion)) {
      if (latestVersion !== dismissedSoftVersion) {
        updateAvailable.set({
          required: false,
          currentVersion: current,
          minimumVersion: minimumVersion ?? latestVersion,
          latestVersion,
          updateUrl,
          setupUrl,
        } satisfies UpdateDescriptor);
      }
    } else {
      updateAvailable.set(null);
    }
  }

  const check = (): void => void checkVersion();

  function stopVersionGuard(): void {
    if (versionTimer !== null) clearInterval(versionTimer);
    versionTimer = null;
    if (bound) {
      bound.win.removeEventListener('focus', bound.focus);
      bound.win.document.removeEventListener('visibilitychange', bound.visibility);
      bound.win.removeEventListener('online', bound.online);
      bound = null;
    }
    socketUnsub?.();
    socketUnsub = null;
    lastConnState = null;
  }

  function startVersionGuard(): void {
    stopVersionGuard();
    check();
    versionTimer = setInterval(check, VERSION_CHECK_INTERVAL_MS);
    const win = deps.win();
    if (win) {
      const visibility = (): void => {
        if (win.document.visibilityState === 'visible') check();
      };
      bound = { win, focus: check, visibility, online: check };
      win.addEventListener('focus', check);
      win.document.addEventListener('visibilitychange', visibility);
      win.addEventListener('online', check);
    }
    // The first value is the current state: a socket already connected is no reconnection.
    socketUnsub = deps.connectionState.subscribe((state) => {
      if (state === 'connected' && lastConnState !== null && lastConnState !== 'connected') check();
      lastConnState = state;
    });
  }

  return {
    checkVersion,
    dismissSoftUpdate() {
      const latest = get(updateAvailable)?.latestVersion;
      if (latest) dismissedSoftVersion = latest;
      updateAvailable.set(null);
    },
    startVersionGuard,
    stopVersionGuard,
  };
}

export const versionGuard = createVersionGuard({
  fetchVersions: () => fetchVersionAnswer(VERSION_TIMEOUT_MS),
  appVersion: getAppVersion,
  connectionState: chatConnectionState,
  win: () => (typeof window === 'undefined' ? null : window),
});
