// The update views inside the desktop host, against a bridge like the host's and a chat service
// played by the test.
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateDescriptor } from '$core/records';
import { toasts, updateAvailable } from '$core/stores';
import { byText, settle } from '$kit/testing/view-testing';
import { installFakeHost, removeFakeHost } from '$core/testing/fake-host';
import DownloadDialog from './DownloadDialog.svelte';
import ForceUpdateScreen from './ForceUpdateScreen.svelte';
import UpdateBanner from './UpdateBanner.svelte';

let host: ReturnType<typeof installFakeHost>;
let view: ReturnType<typeof mount> | null = null;

const info: UpdateDescriptor = {
  required: true,
  currentVersion: '1.53.0',
  minimumVersion: '1.54.0',
  latestVersion: '1.60.0',
  updateUrl: 'https://chat.example/download',
  setupUrl: 'https://chat.example/KavroSetup.exe',
};

function emit(event: string, payload: unknown): void {
  host.emit(event, payload);
  flushSync();
}

beforeEach(() => {
  host = installFakeHost({
    get_os: async () => 'linux',
    'app.version': async () => '1.53.0',
    // The host never answers an update that goes through.
    download_and_run_update: () => new Promise(() => {}),
  });
  vi.stubGlobal(
    'fetch',
    vi.fn(
      async () =>
        new Response(JSON.stringify({ latestVersion: '1.60.0', setupUrl: 'https://chat.example/KavroSetup.exe' }), {
          headers: { 'content-type': 'application/json' },
        }),
    ),
  );
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  toasts.clear();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
  removeFakeHost();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  updateAvailable.set(null);
});

const updateCalls = () =>
  host.calls.filter(([command]) => command === 'download_and_run_update').map(([, args]) => args);
const toastTexts = () => get(toasts).map((t) => t.message);

describe('ForceUpdateScreen', () => {
  it('downloads the installer of this system with progress, and shows the host’s refusal with a retry', async () => {
    view = mount(ForceUpdateScreen, { target: document.body, props: { info } });
    await settle();
    expect(document.querySelector('h1')?.textContent).toBe('Update required');
    expect(byText('dd', 'v1.60.0')).toBeTruthy();

    let refuse: (text: string) => void = () => {};
    host.answers.download_and_run_update = () => new Promise((_, reject) => (refuse = reject));
    byText<HTMLButtonElement>('button', 'Download now').click();
    await settle();
    expect(updateCalls()).toEqual([
      { url: 'https://chat.example/Kavro_1.60.0_amd64.AppImage', expectedVersion: '1.60.0' },
    ]);
    emit('update-download-progress', { downloaded: 0, percent: 0, total: 10 });
    emit('update-download-progress', { downloaded: 10, percent: 100, total: 10 });
    expect(byText<HTMLButtonElement>('button', 'Downloading 100%').disabled).toBe(true);
    refuse('Update rejected: too large');
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Update rejected: too large');
    expect(byText<HTMLButtonElement>('button', 'Retry').disabled).toBe(false);
  });
});

describe('DownloadDialog', () => {
  it('installs this system’s installer and shows the host’s own text when it refuses', async () => {
    host.answers['app.version'] = async () => '1.53.0';
    host.answers.download_and_run_update = () =>
      Promise.reject('Update rejected: the installer’s signature is not valid');
    view = mount(DownloadDialog, { target: document.body, props: { onClose: () => {} } });
    await settle();
    expect(byText('.badge', 'Update available')).toBeTruthy();
    byText<HTMLButtonElement>('button', 'Install now').click();
    await settle();
    expect(host.calls.map(([command]) => command)).toContain('get_os');
    expect(updateCalls()).toEqual([
      { url: 'https://chat.example/Kavro_1.60.0_amd64.AppImage', expectedVersion: '1.60.0' },
    ]);
    expect(toastTexts()).toEqual(['Update rejected: the installer’s signature is not valid']);
    expect(byText<HTMLButtonElement>('button', 'Install now').disabled).toBe(false);
    expect(host.listenerCount('update-download-progress')).toBe(0);
  });
});

describe('UpdateBanner', () => {
  it('says so when the update fails, and can try again', async () => {
    host.answers.download_and_run_update = () => Promise.reject('Download failed: HTTP 404 Not Found');
    updateAvailable.set({ ...info, required: false });
    view = mount(UpdateBanner, { target: document.body });
    await settle();
    expect(document.querySelector('[role="status"]')?.textContent).toContain('Version 1.60.0 is available');
    byText<HTMLButtonElement>('button', 'Update').click();
    await settle();
    expect(toastTexts()).toEqual(['Download failed: HTTP 404 Not Found']);
    expect(byText<HTMLButtonElement>('button', 'Update').disabled).toBe(false);
    document.querySelector<HTMLButtonElement>('[aria-label="Dismiss"]')!.click();
    flushSync();
    expect(document.querySelector('[role="status"]')).toBeNull();
  });
});
