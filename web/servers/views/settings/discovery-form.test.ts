import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { toasts } from '$core/stores';
import type { DiscoverySettings } from '../../discovery.service';
import { addTag, createDiscoveryForm, maxTags, normalizeTag, type DiscoveryForm } from './discovery-form';

describe('tags', () => {
  it.each([
    ['Foo Bar!', 'foobar'],
    ['  rust-lang  ', 'rust-lang'],
    ['Ünïcode', 'ncode'],
    ['a'.repeat(25), 'a'.repeat(20)],
    ['!!!', ''],
  ])('%j is stored as %j', (typed, stored) => {
    expect(normalizeTag(typed)).toBe(stored);
  });

  it('adds a new tag, skips an empty or known one, and refuses a ninth', () => {
    expect(addTag(['a'], 'B')).toEqual({ tags: ['a', 'b'], full: false });
    const held = ['a'];
    expect(addTag(held, 'A ').tags).toBe(held);
    expect(addTag(held, '?!').tags).toBe(held);
    const full = Array.from({ length: maxTags }, (_, i) => `t${i}`);
    expect(addTag(full, 'more')).toEqual({ tags: full, full: true });
    expect(addTag(full, 't3')).toEqual({ tags: full, full: false });
  });
});

describe('the listing form', () => {
  const stored = { isPublic: true, discovery_description: 'A pitch', discovery_tags: ['chess'] };
  let getSettings: Mock<(id: number) => Promise<DiscoverySettings | null>>;
  let updateSettings: Mock<(id: number, s: DiscoverySettings) => Promise<DiscoverySettings>>;
  let form: DiscoveryForm;

  beforeEach(() => {
    vi.useFakeTimers();
    toasts.clear();
    getSettings = vi.fn(async () => stored);
    updateSettings = vi.fn(async (_id, s) => s);
    form = createDiscoveryForm(4, { getSettings, updateSettings, savedShownMs: 1_800 });
  });
  afterEach(() => {
    form.dispose();
    vi.useRealTimers();
  });

  it('loads once, the first time the tab is shown', async () => {
    form.show();
    expect(get(form.state).load).toBe('loading');
    await vi.runAllTimersAsync();
    form.show();
    expect(getSettings).toHaveBeenCalledTimes(1);
    expect(get(form.state)).toMatchObject({ load: 'loaded', isPublic: true, description: 'A pitch', tags: ['chess'] });
  });

  it('after a failed load nothing can be saved over the listing until a retry loads it', async () => {
    getSettings.mockResolvedValueOnce(null);
    form.show();
    await vi.runAllTimersAsync();
    expect(get(form.state)).toMatchObject({ load: 'failed', isPublic: false, tags: [] });
    await form.save();
    expect(updateSettings).not.toHaveBeenCalled();
    form.show();
    expect(getSettings).toHaveBeenCalledTimes(1);
    form.retry();
    await vi.runAllTimersAsync();
    expect(get(form.state).load).toBe('loaded');
    await form.save();
    expect(updateSettings).toHaveBeenCalledWith(4, stored);
  });

  it('saves the trimmed description with the tags, shows it saved for a while, and takes what was stored', async () => {
    form.show();
    await vi.runAllTimersAsync();
    form.setPublic(false);
    form.setDescription('  New pitch  ');
    form.addTag('Foo Bar!');
    form.removeTag('chess');
    updateSettings.mockResolvedValueOnce({
      isPublic: false,
      discovery_description: 'New pitch',
      discovery_tags: ['foobar'],
    });
    await form.save();
    expect(updateSettings).toHaveBeenCalledWith(4, {
      isPublic: false,
      discovery_description: 'New pitch',
      discovery_tags: ['foobar'],
    });
    expect(get(form.state)).toMatchObject({ saved: 'saved', description: 'New pitch', saving: false });
    vi.advanceTimersByTime(1_800);
    expect(get(form.state).saved).toBe('idle');
  });

  it('a refused save says so and keeps the form; a ninth tag is refused with a toast', async () => {
    form.show();
    await vi.runAllTimersAsync();
    for (let i = 1; i < maxTags; i += 1) form.addTag(`t${i}`);
    form.addTag('ninth');
    expect(get(form.state).tags).toHaveLength(maxTags);
    updateSettings.mockRejectedValueOnce(new Error('Use at most 8 tags.'));
    await form.save();
    expect(get(form.state)).toMatchObject({ saved: 'error', saving: false });
    expect(get(toasts).map((t) => t.message)).toEqual(['You can add up to 8 tags.', 'Use at most 8 tags.']);
  });
});
