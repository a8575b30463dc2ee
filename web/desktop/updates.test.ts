import { describe, expect, it } from 'vitest';
import { readVersionAnswer, resolveInstallerUrl } from './updates';

describe('the version answer', () => {
  it('trims each field and falls back to the chat service for the addresses', () => {
    expect(
      readVersionAnswer({ minimumVersion: ' 1.53.1 ', latestVersion: '', updateUrl: 5 }, 'https://chat.example'),
    ).toEqual({
      minimumVersion: '1.53.1',
      latestVersion: null,
      updateUrl: 'https://chat.example',
      setupUrl: 'https://chat.example/KavroSetup.exe',
    });
    expect(readVersionAnswer(null, 'https://chat.example').setupUrl).toBe('https://chat.example/KavroSetup.exe');
  });
});

describe('the installer of this system', () => {
  const descriptor = {
    setupUrl: 'https://chat.example/dl/KavroSetup.exe',
    latestVersion: '1.60.0',
    minimumVersion: '1.54.0',
  };
  it.each([
    ['linux', descriptor, 'https://chat.example/Kavro_1.60.0_amd64.AppImage'],
    ['linux', { ...descriptor, latestVersion: null }, 'https://chat.example/Kavro_1.54.0_amd64.AppImage'],
    ['linux', { ...descriptor, latestVersion: null, minimumVersion: null }, 'https://chat.example/Kavro.AppImage'],
    ['linux', { ...descriptor, setupUrl: 'not an address' }, 'not an address'],
    ['windows', descriptor, descriptor.setupUrl],
    ['', descriptor, descriptor.setupUrl],
  ])('%s', async (os, given, expected) => {
    expect(await resolveInstallerUrl(given, async () => os)).toBe(expected);
  });

  it('treats a host that cannot tell its system as the installer’s own', async () => {
    expect(await resolveInstallerUrl(descriptor, () => Promise.reject('no bridge'))).toBe(descriptor.setupUrl);
  });
});
