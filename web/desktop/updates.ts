// What the service says about client versions, and getting a newer client: inside the desktop
// host the host downloads and starts the installer; a plain page reloads.
import { invokeHost, isDesktopShell, listenHost, type Unlisten } from '$core/host-bridge';
import { isRecord, textOrNull } from '$core/api/payload';
import { rest } from '$core/api/rest-client';
import { chatBaseUrl } from '$core/api/service-config';
import type { UpdateDescriptor } from '$core/records';
import { normalizeVersion } from './version';

export const VERSION_PATH = '/api/client/version';
export const PROGRESS_EVENT = 'update-download-progress';

// The service's answer, each field trimmed, with the defaults of what it leaves out.
export interface VersionAnswer {
  minimumVersion: string | null;
  latestVersion: string | null;
  updateUrl: string;
  setupUrl: string;
}

export function readVersionAnswer(raw: unknown, base: string = chatBaseUrl): VersionAnswer {
  const fields = isRecord(raw) ? raw : {};
  const text = (value: unknown): string | null => normalizeVersion(textOrNull(value));
  return {
    minimumVersion: text(fields.minimumVersion),
    latestVersion: text(fields.latestVersion),
    updateUrl: text(fields.updateUrl) ?? base,
    setupUrl: text(fields.setupUrl) ?? `${base}/KavroSetup.exe`,
  };
}

export async function fetchVersionAnswer(timeoutMs: number): Promise<VersionAnswer> {
  return readVersionAnswer(await rest.get(VERSION_PATH, { anonymous: true, timeoutMs }));
}

export function reloadPage(): void {
  try {
    window.location.reload();
  } catch {
    // Nothing else to do: the page stays as it is.
  }
}

// The installer of the system the host runs on: the AppImage on Linux, else the descriptor's.
export async function resolveInstallerUrl(
  descriptor: Pick<UpdateDescriptor, 'setupUrl' | 'latestVersion' | 'minimumVersion'>,
  askOs: () => Promise<unknown> = () => invokeHost('get_os'),
): Promise<string> {
  let os = 'windows';
  try {
    os = String((await askOs()) ?? '') || 'windows';
  } catch {
    // An unknown system is treated as the installer's own.
  }
  if (os !== 'linux') return descriptor.setupUrl;
  const version = (descriptor.latestVersion ?? descriptor.minimumVersion ?? '').trim();
  let origin: string;
  try {
    origin = new URL(descriptor.setupUrl).origin;
  } catch {
    return descriptor.setupUrl;
  }
  return version ? `${origin}/Kavro_${version}_amd64.AppImage` : `${origin}/Kavro.AppImage`;
}

// Inside the host: the host downloads, checks and starts the installer, and the program ends,
// so a success never answers; a failure rejects with the host's text. Elsewhere: a reload.
export async function downloadAndRunUpdate(
  descriptor: Pick<UpdateDescriptor, 'setupUrl' | 'latestVersion' | 'minimumVersion'>,
): Promise<void> {
  if (!isDesktopShell()) {
    reloadPage();
    return;
  }
  const url = await resolveInstallerUrl(descriptor);
  const expectedVersion = descriptor.latestVersion ?? descriptor.minimumVersion;
  await invokeHost('download_and_run_update', { url, expectedVersion });
}

// The host's download progress in percent (0 to 100), while subscribed; resolves with the
// unsubscribe, or with nothing to undo when the host cannot be heard.
export async function listenUpdateProgress(onPercent: (percent: number) => void): Promise<Unlisten> {
  try {
    return await listenHost<{ percent?: unknown }>(PROGRESS_EVENT, ({ payload }) => {
      const percent = Number(payload?.percent ?? 0);
      if (Number.isFinite(percent)) onPercent(Math.min(100, Math.max(0, percent)));
    });
  } catch {
    return () => {};
  }
}
