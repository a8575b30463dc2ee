import { describe, expect, it, vi } from 'vitest';
import { builtinVersion, createAppVersion, isVersionLower, normalizeVersion, parseVersion } from './version';

describe('version comparison', () => {
  it.each([
    ['1.53.0', '1.53.1', true],
    ['1.53.0', '1.53', false],
    ['1.53', '1.53.0', false],
    ['1.53.0', '1.53.0.1', true],
    ['1.53.0', '1.54.0-beta', true],
    ['1.54.0', '1.54.0-beta', false],
    ['1.9.0', '1.10.0', true],
    ['v2', '1.99', false],
    ['', '0.0.1', false],
    [null, '1.0', false],
    ['1.0', '', false],
  ])('%s lower than %s: %s', (a, b, lower) => {
    expect(isVersionLower(a, b)).toBe(lower);
  });

  it('reads each part as its first run of digits, 0 without one or past the number range', () => {
    expect(parseVersion('1.54.0-beta')).toEqual([1, 54, 0]);
    expect(parseVersion('r7.x.3rc2')).toEqual([7, 0, 3]);
    expect(parseVersion('1.99999999999999999999')).toEqual([1, 0]);
    expect(parseVersion('  ')).toEqual([0]);
    expect(normalizeVersion('  1.2  ')).toBe('1.2');
    expect(normalizeVersion(' ')).toBeNull();
  });
});

describe('the app version', () => {
  it('asks the shell once at a time and once for good, falling back to the built-in one', async () => {
    let answer: (version: string | null) => void = () => {};
    const fetchShellVersion = vi.fn(() => new Promise<string | null>((resolve) => (answer = resolve)));
    const appVersion = createAppVersion({ inHost: () => true, fetchShellVersion });
    const first = appVersion();
    const second = appVersion();
    answer('1.60.0');
    expect(await Promise.all([first, second])).toEqual(['1.60.0', '1.60.0']);
    expect(await appVersion()).toBe('1.60.0');
    expect(fetchShellVersion).toHaveBeenCalledTimes(1);

    const failing = createAppVersion({ inHost: () => true, fetchShellVersion: () => Promise.reject(new Error('x')) });
    expect(await failing()).toBe(builtinVersion);
    const browser = createAppVersion({ inHost: () => false, fetchShellVersion });
    expect(await browser()).toBe(builtinVersion);
    expect(fetchShellVersion).toHaveBeenCalledTimes(1);
  });
});
