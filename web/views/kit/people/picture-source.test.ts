import { describe, expect, it } from 'vitest';
import { iconAddress } from './picture-source';

describe('iconAddress', () => {
  const resolve = (address: string): string => `resolved:${address}`;

  it.each([
    [null, ''],
    ['', ''],
    ['/api/media/17', 'resolved:/api/media/17'],
    ['/api/media/files/17', 'resolved:/api/media/17'],
    ['/api/media/0', ''],
    ['/api/media/x', ''],
    ['/api/media/1.5', ''],
    ['https://cdn.example/icon.png', 'resolved:https://cdn.example/icon.png'],
  ])('%s gives %s', (stored, shown) => {
    expect(iconAddress(stored, resolve)).toBe(shown);
  });
});
