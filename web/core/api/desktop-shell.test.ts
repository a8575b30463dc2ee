import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeHost, isDesktopShell } from './desktop-shell';

describe('isDesktopShell', () => {
  it.each([
    ['a plain page', {}, false],
    ['the host bridge object', { __KAVRO_HOST__: { call() {} } }, true],
    ['a stray non-object value', { __KAVRO_HOST__: 'yes' }, false],
    ['a null bridge', { __KAVRO_HOST__: null }, false],
  ])('%s', (_name, win, expected) => {
    expect(isDesktopShell(win as unknown as Window)).toBe(expected);
  });
});

describe('invokeHost', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).__KAVRO_HOST__;
  });

  it('hands the command to the host bridge', async () => {
    const invoke = vi.fn(async () => null);
    (window as unknown as Record<string, unknown>).__KAVRO_HOST__ = { invoke };
    await invokeHost('shell.open', { url: 'https://id.kavro.test/' });
    expect(invoke).toHaveBeenCalledWith('shell.open', { url: 'https://id.kavro.test/' });
  });

  it('rejects outside the host', async () => {
    await expect(invokeHost('get_os')).rejects.toThrow('not running in the desktop host');
  });
});
