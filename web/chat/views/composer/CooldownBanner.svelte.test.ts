// The cooldown banner on a busy machine, where every read of the clock lands on a later millisecond.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startComposerCooldown } from '../../messaging/send-rate';
import CooldownBanner from './CooldownBanner.svelte';

let view: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (view) unmount(view);
  view = null;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const secondsLeft = () => document.querySelector('[role="status"] .left')?.textContent ?? null;

describe('CooldownBanner', () => {
  it.each([
    { cooldownMs: 0, shown: null },
    { cooldownMs: 3_000, shown: '3s' },
  ])('mounts once with a cooldown of $cooldownMs ms and shows $shown', ({ cooldownMs, shown }) => {
    vi.useFakeTimers({ now: Date.UTC(2031, 0, 1) });
    if (cooldownMs > 0) startComposerCooldown(cooldownMs);
    const moving = vi.spyOn(Date, 'now');
    let clock = Date.UTC(2031, 0, 1);
    moving.mockImplementation(() => (clock += 1));
    view = mount(CooldownBanner, { target: document.body });
    flushSync();
    expect(secondsLeft()).toBe(shown);
    moving.mockRestore();
    vi.advanceTimersByTime(cooldownMs + 250);
    flushSync();
    expect(secondsLeft()).toBeNull();
  });
});
