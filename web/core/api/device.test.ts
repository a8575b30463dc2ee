import { describe, expect, it } from 'vitest';
import { memoryStorage, refusing } from '../testing/memory-storage';
import { getDeviceId, getDeviceName, getDevicePlatform, type DeviceEnv } from './device';

function env(overrides: Partial<DeviceEnv> = {}): DeviceEnv {
  let n = 0;
  return {
    storage: () => memoryStorage(),
    crypto: {
      getRandomValues: <T extends ArrayBufferView | null>(array: T) => array,
      randomUUID: () => `00000000-0000-4000-8000-${String(++n).padStart(12, '0')}`,
    },
    userAgent: '',
    desktop: false,
    ...overrides,
  };
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('device id', () => {
  it('returns a valid stored id in lower case', () => {
    const storage = memoryStorage({ 'kavro.e2ee.device_id': 'ABCDEF01-2345-4678-89AB-CDEF01234567' });
    expect(getDeviceId(env({ storage: () => storage }))).toBe('abcdef01-2345-4678-89ab-cdef01234567');
  });

  it('replaces an invalid stored value with a new id and keeps it', () => {
    const storage = memoryStorage({ 'kavro.e2ee.device_id': 'abc' });
    const deps = env({ storage: () => storage });
    const id = getDeviceId(deps);
    expect(id).toBe('00000000-0000-4000-8000-000000000001');
    expect(storage.getItem('kavro.e2ee.device_id')).toBe(id);
    expect(getDeviceId(deps)).toBe(id);
  });

  it('without storage makes a fresh id on every call', () => {
    const deps = env({ storage: refusing });
    expect(getDeviceId(deps)).not.toBe(getDeviceId(deps));
  });

  it('without randomUUID builds a version 4 id from random bytes', () => {
    const storage = memoryStorage();
    const id = getDeviceId(
      env({
        storage: () => storage,
        crypto: {
          getRandomValues: <T extends ArrayBufferView | null>(a: T) => (new Uint8Array(a!.buffer).fill(0xff), a),
        },
      }),
    );
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    expect(id).toMatch(UUID_V4);
  });

  it('the platform facility gives a version 4 id', () => {
    expect(getDeviceId({ ...env(), crypto: globalThis.crypto })).toMatch(UUID_V4);
  });
});

describe('platform tag and device name', () => {
  const WIN_EDGE = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0';
  const MAC_SAFARI = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15';
  const LINUX_QT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0 Safari/537.36';
  const ANDROID = 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36';
  const IPAD_FIREFOX = 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) FxiOS/120.0 Mobile/15E148 Firefox/120.0';

  it.each([
    [true, WIN_EDGE, 'desktop-windows', 'Kavro Desktop — windows'],
    [true, MAC_SAFARI, 'desktop-mac', 'Kavro Desktop — mac'],
    [true, LINUX_QT, 'desktop-linux', 'Kavro Desktop — linux'],
    [true, 'SomeOS', 'desktop', 'Kavro Desktop — Unknown'],
    [false, WIN_EDGE, 'web', 'Edge — web'],
    [false, ANDROID, 'web-android', 'Chrome — android'],
    [false, IPAD_FIREFOX, 'web-ios', 'Firefox — ios'],
    [false, MAC_SAFARI, 'web', 'Safari — web'],
    [false, 'curl/8', 'web', 'Browser — web'],
  ])('desktop %s, %s', (desktop, userAgent, platform, name) => {
    const deps = env({ desktop, userAgent });
    expect(getDevicePlatform(deps)).toBe(platform);
    expect(getDeviceName(deps)).toBe(name);
  });

  it('a stored name wins; an unreadable storage counts as none', () => {
    const storage = memoryStorage({ 'kavro.e2ee.device_name': 'Work laptop' });
    expect(getDeviceName(env({ storage: () => storage }))).toBe('Work laptop');
    expect(getDeviceName(env({ storage: refusing, userAgent: 'curl/8' }))).toBe('Browser — web');
  });
});
