// This device's identity: the id sent with the chat socket's handshake and used by encrypted
// conversations, and the platform tag and name shown in device lists.
import { isDesktopShell } from '../host-bridge';

const DEVICE_ID_KEY = 'kavro.e2ee.device_id';
const DEVICE_NAME_KEY = 'kavro.e2ee.device_name';
const DESKTOP_PREFIX = 'desktop';
const DASH = '\u2014';

export interface DeviceEnv {
  storage: () => Storage;
  crypto: Pick<Crypto, 'getRandomValues'> & { randomUUID?: () => string };
  userAgent: string;
  desktop: boolean;
}

function defaultEnv(): DeviceEnv {
  return {
    storage: () => localStorage,
    crypto: globalThis.crypto,
    userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
    desktop: isDesktopShell(),
  };
}

// A random version-4 UUID in lower case.
export function newUuid(crypto: DeviceEnv['crypto'] = globalThis.crypto): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID().toLowerCase();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function getDeviceId(env: DeviceEnv = defaultEnv()): string {
  let storage: Storage;
  try {
    storage = env.storage();
    const stored = storage.getItem(DEVICE_ID_KEY);
    if (stored && /^[0-9a-f-]{36}$/i.test(stored)) return stored.toLowerCase();
  } catch {
    return newUuid(env.crypto);
  }
  const id = newUuid(env.crypto);
  try {
    storage.setItem(DEVICE_ID_KEY, id);
  } catch {
    // Not remembered: the next call makes another id.
  }
  return id;
}

export function getDevicePlatform(env: DeviceEnv = defaultEnv()): string {
  const ua = env.userAgent.toLowerCase();
  if (env.desktop) {
    if (ua.includes('windows')) return `${DESKTOP_PREFIX}-windows`;
    if (ua.includes('mac')) return `${DESKTOP_PREFIX}-mac`;
    if (ua.includes('linux')) return `${DESKTOP_PREFIX}-linux`;
    return DESKTOP_PREFIX;
  }
  if (ua.includes('android')) return 'web-android';
  if (ua.includes('iphone') || ua.includes('ipad')) return 'web-ios';
  return 'web';
}

function browserWord(userAgent: string): string {
  if (userAgent.includes('Edg/')) return 'Edge';
  if (userAgent.includes('Chrome/')) return 'Chrome';
  if (userAgent.includes('Firefox/')) return 'Firefox';
  if (userAgent.includes('Safari/')) return 'Safari';
  return 'Browser';
}

export function getDeviceName(env: DeviceEnv = defaultEnv()): string {
  try {
    const stored = env.storage().getItem(DEVICE_NAME_KEY);
    if (stored) return stored;
  } catch {
    // Unreadable storage counts as no stored name.
  }
  const platform = getDevicePlatform(env);
  if (env.desktop) {
    const hyphen = platform.indexOf('-');
    return `Kavro Desktop ${DASH} ${hyphen < 0 ? 'Unknown' : platform.slice(hyphen + 1)}`;
  }
  return `${browserWord(env.userAgent)} ${DASH} ${platform.replace(/^web-/, '')}`;
}
