// The incoming-call overlay on the page's call engine; the test plays the voice service.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setStreamerMode, setStreamerModeOption } from '$core/shell/streamer-prefs';
import { fakeSockets } from '$core/testing/page-sockets';
import { dmCall } from '../calls.service';
import IncomingCallOverlay from './IncomingCallOverlay.svelte';

vi.mock('$core/api/sockets', async (original) =>
  (await import('$core/testing/page-sockets')).withFakeSockets(original),
);

const { voice } = await fakeSockets();
let view: ReturnType<typeof mount> | null = null;

beforeAll(() => {
  voice.open();
  dmCall.bindCallEvents();
});

afterEach(() => {
  if (view) unmount(view);
  view = null;
  setStreamerMode(false);
  setStreamerModeOption('hideNames', true);
  dmCall.declineIncomingCall();
  voice.emitted.length = 0;
});

function ring(): HTMLElement {
  voice.fire('call:incoming', { callerId: 5, callerName: 'ana', callerDisplayName: 'Ana A', callerAvatar: null });
  view = mount(IncomingCallOverlay, { target: document.body });
  flushSync();
  return document.querySelector<HTMLElement>('[role="alert"] .name')!;
}

describe('the incoming-call overlay', () => {
  it('names the caller and declines on the red button', () => {
    const name = ring();
    expect(name.textContent).toBe('Ana A');
    expect(document.querySelector('[role="alert"]')?.textContent).toContain('Incoming call');
    document.querySelector<HTMLButtonElement>('button[aria-label="Decline"]')!.click();
    flushSync();
    expect(voice.emitted).toEqual([['call:decline', { callerId: 5 }]]);
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });

  it.each([
    ['streamer mode off', false, true, false],
    ['streamer mode hiding names', true, true, true],
    ['streamer mode showing names', true, false, false],
  ])('blurs the name as %s says', (_, mode, hideNames, blurred) => {
    setStreamerMode(mode);
    setStreamerModeOption('hideNames', hideNames);
    expect(ring().classList.contains('sm-redact')).toBe(blurred);
  });
});
