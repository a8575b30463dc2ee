import { describe, expect, it } from 'vitest';
import { isDesktopShell } from './desktop-shell';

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
