// The client's own version, and how versions compare.
import { invokeHost, isDesktopShell } from '$core/host-bridge';
import { version as packageVersion } from '../../package.json';

// The version stands in package.json alone; the host's build reads it from there too.
export const builtinVersion: string = packageVersion;

export function normalizeVersion(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  return text === '' ? null : text;
}

// Each dot-separated part counts as the number its first run of digits makes, else 0; a missing
// or empty version counts as "0". "1.54.0-beta" is [1, 54, 0].
export function parseVersion(version: string | null | undefined): number[] {
  return (normalizeVersion(version) ?? '0').split('.').map((part) => {
    const digits = /\d+/.exec(part)?.[0];
    const value = digits === undefined ? 0 : Number.parseInt(digits, 10);
    return Number.isSafeInteger(value) ? value : 0;
  });
}

// Compared part by part over the longer list, missing parts counting as 0.
export function isVersionLower(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!normalizeVersion(a)) return false;
  const left = parseVersion(a);
  const right = parseVersion(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x < y;
  }
  return false;
}

export const getBuiltinVersion = (): string => builtinVersion;

// The desktop host's application version, or null outside it and on any failure.
export async function fetchShellVersion(): Promise<string | null> {
  if (!isDesktopShell()) return null;
  try {
    return normalizeVersion(await invokeHost('app.version'));
  } catch {
    return null;
  }
}

export interface AppVersionSource {
  inHost: () => boolean;
  fetchShellVersion: () => Promise<string | null>;
}

// Inside the host the shell is asked at most once at a time, and once it has answered, never
// again; elsewhere the built-in version.
export function createAppVersion(source: AppVersionSource): () => Promise<string> {
  let cached: string | null = null;
  let running: Promise<string> | null = null;
  return () => {
    if (!source.inHost()) return Promise.resolve(builtinVersion);
    if (cached) return Promise.resolve(cached);
    running ??= source
      .fetchShellVersion()
      .catch(() => null)
      .then((version) => {
        const found = version ?? builtinVersion;
        if (found) cached = found;
        return found;
      })
      .finally(() => {
        running = null;
      });
    return running;
  };
}

export const getAppVersion = createAppVersion({ inHost: () => isDesktopShell(), fetchShellVersion });
