import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import { memoryStorage, refusing, storageContents } from '$core/testing/memory-storage';
import { ACCENT_VARIABLES, BACKGROUND_VARIABLES } from './colors';
import { createAppearance } from './appearance';

function setup(stored: Record<string, string> = {}) {
  const root = document.createElement('html');
  const storage = memoryStorage(stored);
  const appearance = createAppearance(root, () => storage);
  const inline = (name: string): string => root.style.getPropertyValue(name);
  const inlineNames = (): string[] => Array.from(root.style, (name) => name);
  return { root, storage, appearance, inline, inlineNames };
}

describe('appearance at load', () => {
  it.each<{ stored: Record<string, string>; theme: string; accent: string; bg: string | null }>([
    { stored: {}, theme: 'dark', accent: '#ff6b2b', bg: null },
    { stored: { 'kavro.theme': 'gray' }, theme: 'gray', accent: '#ff6b2b', bg: null },
    { stored: { 'kavro.theme': 'Light' }, theme: 'dark', accent: '#ff6b2b', bg: null },
    { stored: { 'kavro.theme': 'sepia', 'kavro.accent': 'blue' }, theme: 'dark', accent: '#ff6b2b', bg: null },
    { stored: { 'kavro.accent': ' 3B82F6 ' }, theme: 'dark', accent: '#3b82f6', bg: null },
    { stored: { 'kavro.bgColor': '#0a0e1a' }, theme: 'dark', accent: '#ff6b2b', bg: '#0a0e1a' },
    {
      stored: { 'kavro.theme': 'light', 'kavro.bgColor': '#F0F0F3' },
      theme: 'light',
      accent: '#ff6b2b',
      bg: '#f0f0f3',
    },
    { stored: { 'kavro.theme': 'gray', 'kavro.bgColor': '#0a0e1a' }, theme: 'gray', accent: '#ff6b2b', bg: null },
    { stored: { 'kavro.bgColor': 'not-a-colour' }, theme: 'dark', accent: '#ff6b2b', bg: null },
  ])('stored $stored → $theme, $accent, background $bg', ({ stored, theme, accent, bg }) => {
    const { root, appearance } = setup(stored);
    expect(get(appearance.theme)).toBe(theme);
    expect(get(appearance.accent)).toBe(accent);
    expect(get(appearance.bgColor)).toBe(bg);
    expect(root.getAttribute('data-theme')).toBe(theme);
  });

  it('drops a light background stored beside the dark mode and removes its key', () => {
    const { storage, appearance, inlineNames } = setup({ 'kavro.theme': 'dark', 'kavro.bgColor': '#ffffff' });
    expect(get(appearance.bgColor)).toBeNull();
    expect(storageContents(storage)).toEqual({ 'kavro.theme': 'dark' });
    expect(inlineNames()).toEqual([]);
  });

  it('applies the stored background and accent inline, writing nothing back', () => {
    const stored = { 'kavro.theme': 'dark', 'kavro.bgColor': '#0a0e1a', 'kavro.accent': '#84cc16' };
    const { storage, inline } = setup(stored);
    expect(inline('--bg-1')).toBe('#1e212c');
    expect(inline('--bg-4')).toBe('#585b63');
    expect(inline('--text-1')).toBe('#f5f5f7');
    expect(inline('--accent-hover')).toBe('#90d12d');
    expect(inline('--accent-fg')).toBe('#0a0a0a');
    expect(storageContents(storage)).toEqual(stored);
  });

  it('falls back to the defaults when storage is refused', () => {
    const root = document.createElement('html');
    const appearance = createAppearance(root, refusing);
    expect(get(appearance.theme)).toBe('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(() => appearance.setAccent('#3b82f6')).not.toThrow();
    expect(root.style.getPropertyValue('--accent')).toBe('#3b82f6');
  });
});

describe('accent', () => {
  it('normalises, applies and stores a valid colour', () => {
    const { storage, appearance, inline } = setup();
    appearance.setAccent('3B82F6');
    expect(get(appearance.accent)).toBe('#3b82f6');
    expect(storage.getItem('kavro.accent')).toBe('#3b82f6');
    expect(inline('--accent')).toBe('#3b82f6');
    expect(inline('--accent-active')).toBe('#3575dd');
    expect(inline('--accent-soft')).toBe('rgba(59, 130, 246, 0.14)');
  });

  it('ignores a colour with five digits', () => {
    const { storage, appearance, inlineNames } = setup({ 'kavro.accent': '#3b82f6' });
    appearance.setAccent('#3b82f');
    expect(get(appearance.accent)).toBe('#3b82f6');
    expect(storage.getItem('kavro.accent')).toBe('#3b82f6');
    expect(inlineNames()).toHaveLength(ACCENT_VARIABLES.length);
  });

  it.each([['#FF6B2B'], ['ff6b2b']])('back to the default (%s) removes the inline accent variables', (value) => {
    const { storage, appearance, inlineNames } = setup({ 'kavro.accent': '#3b82f6' });
    appearance.setAccent(value);
    expect(inlineNames()).toEqual([]);
    expect(get(appearance.accent)).toBe('#ff6b2b');
    expect(storage.getItem('kavro.accent')).toBe('#ff6b2b');
  });

  it('resetAccent returns to the stylesheet values', () => {
    const { appearance, inlineNames } = setup({ 'kavro.accent': '#a855f7' });
    appearance.resetAccent();
    expect(get(appearance.accent)).toBe('#ff6b2b');
    expect(inlineNames()).toEqual([]);
  });
});

describe('theme mode and custom background', () => {
  it('setThemeMode drops a custom background and its inline values', () => {
    const { root, storage, appearance, inlineNames } = setup({ 'kavro.bgColor': '#0a0e1a' });
    expect(inlineNames()).toHaveLength(BACKGROUND_VARIABLES.length);
    appearance.setThemeMode('gray');
    expect(root.getAttribute('data-theme')).toBe('gray');
    expect(get(appearance.bgColor)).toBeNull();
    expect(inlineNames()).toEqual([]);
    expect(storageContents(storage)).toEqual({ 'kavro.theme': 'gray' });
  });

  it.each([
    { color: '#f0f0f3', mode: 'light' },
    { color: 'FFFFFF', mode: 'light' },
    { color: '#0a0e1a', mode: 'dark' },
    { color: '#1A140D', mode: 'dark' },
  ])('a custom background $color moves the mode to $mode', ({ color, mode }) => {
    const { root, storage, appearance, inline } = setup({ 'kavro.theme': 'gray' });
    appearance.setCustomBackground(color);
    const normalized = color.toLowerCase().replace(/^#?/, '#');
    expect(get(appearance.theme)).toBe(mode);
    expect(get(appearance.bgColor)).toBe(normalized);
    expect(root.getAttribute('data-theme')).toBe(mode);
    expect(inline('--bg-0')).toBe(normalized);
    expect(storageContents(storage)).toEqual({ 'kavro.theme': mode, 'kavro.bgColor': normalized });
  });

  it('ignores an invalid background', () => {
    const { appearance, storage, inlineNames } = setup({ 'kavro.theme': 'light' });
    appearance.setCustomBackground('#fff');
    expect(get(appearance.theme)).toBe('light');
    expect(get(appearance.bgColor)).toBeNull();
    expect(inlineNames()).toEqual([]);
    expect(storageContents(storage)).toEqual({ 'kavro.theme': 'light' });
  });

  it('resetCustomBackground keeps the mode and removes the key', () => {
    const { root, storage, appearance, inlineNames } = setup({ 'kavro.theme': 'dark', 'kavro.bgColor': '#0d1a14' });
    appearance.resetCustomBackground();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(inlineNames()).toEqual([]);
    expect(storageContents(storage)).toEqual({ 'kavro.theme': 'dark' });
  });

  it('keeps a custom accent when the background changes', () => {
    const { appearance, inline } = setup({ 'kavro.accent': '#3b82f6' });
    appearance.setCustomBackground('#0a1622');
    appearance.setThemeMode('light');
    expect(inline('--accent')).toBe('#3b82f6');
    expect(inline('--bg-0')).toBe('');
  });
});
