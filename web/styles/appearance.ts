// The appearance of this device: theme mode, accent and an optional custom background, stored in
// local storage and written onto the root element (mode as `data-theme`, colours as inline design
// variables). It applies at module load, before the first view renders.
import { get, readonly, writable, type Readable } from 'svelte/store';
import {
  ACCENT_VARIABLES,
  BACKGROUND_VARIABLES,
  accentVariables,
  backgroundVariables,
  isHexColor,
  isLightColor,
  normalizeHexColor,
} from './colors';

export { isHexColor, normalizeHexColor, parseHexColor, shadeColor } from './colors';

export type ThemeMode = 'dark' | 'gray' | 'light';

export interface ColorPreset {
  readonly name: string;
  readonly color: string;
}

export interface BackgroundPreset extends ColorPreset {
  // A preset with a mode selects that theme; one without is a custom background.
  readonly mode?: ThemeMode;
}

export const THEME_KEY = 'kavro.theme';
export const ACCENT_KEY = 'kavro.accent';
export const BG_COLOR_KEY = 'kavro.bgColor';

export const themeModes: readonly ThemeMode[] = ['dark', 'gray', 'light'];
export const defaultAccent = '#ff6b2b';

export const accentPresets: readonly ColorPreset[] = [
  { name: 'Kavro', color: '#ff6b2b' },
  { name: 'Sunset', color: '#ff4d6d' },
  { name: 'Cherry', color: '#e11d48' },
  { name: 'Purple', color: '#a855f7' },
  { name: 'Indigo', color: '#6366f1' },
  { name: 'Blue', color: '#3b82f6' },
  { name: 'Cyan', color: '#06b6d4' },
  { name: 'Mint', color: '#10b981' },
  { name: 'Lime', color: '#84cc16' },
  { name: 'Amber', color: '#f59e0b' },
  { name: 'Slate', color: '#64748b' },
  { name: 'Rose', color: '#fb7185' },
];

export const backgroundPresets: readonly BackgroundPreset[] = [
  { name: 'Dark', color: '#0a0a0a', mode: 'dark' },
  { name: 'Gray', color: '#f0f0f3', mode: 'gray' },
  { name: 'Light', color: '#ffffff', mode: 'light' },
  { name: 'Midnight', color: '#0a0e1a' },
  { name: 'Plum', color: '#1a0e1f' },
  { name: 'Forest', color: '#0d1a14' },
  { name: 'Ocean', color: '#0a1622' },
  { name: 'Coffee', color: '#1a140d' },
];

export function isThemeMode(value: unknown): value is ThemeMode {
  return typeof value === 'string' && (themeModes as readonly string[]).includes(value);
}

export interface Appearance {
  readonly theme: Readable<ThemeMode>;
  readonly accent: Readable<string>;
  readonly bgColor: Readable<string | null>;
  setThemeMode(mode: ThemeMode): void;
  setAccent(color: string): void;
  resetAccent(): void;
  setCustomBackground(color: string): void;
  resetCustomBackground(): void;
}

// Storage that cannot be read or written behaves as empty; nothing is reported.
function storageOps(storage: () => Storage) {
  return {
    read(key: string): string | null {
      try {
        return storage().getItem(key);
      } catch {
        return null;
      }
    },
    write(key: string, value: string | null): void {
      try {
        if (value === null) storage().removeItem(key);
        else storage().setItem(key, value);
      } catch {
        // The choice lasts for this page only.
      }
    },
  };
}

export function createAppearance(root: HTMLElement, storage: () => Storage): Appearance {
  const store = storageOps(storage);

  const storedTheme = store.read(THEME_KEY);
  const initialTheme: ThemeMode = isThemeMode(storedTheme) ? storedTheme : 'dark';
  const storedAccent = store.read(ACCENT_KEY);
  const initialAccent = isHexColor(storedAccent) ? normalizeHexColor(storedAccent) : defaultAccent;
  // A background survives only beside a mode of the same lightness: light needs gray or light.
  const storedBg = store.read(BG_COLOR_KEY);
  let initialBg: string | null = null;
  if (isHexColor(storedBg) && isLightColor(storedBg) === (initialTheme !== 'dark')) {
    initialBg = normalizeHexColor(storedBg);
  } else if (storedBg !== null) {
    store.write(BG_COLOR_KEY, null);
  }

  const theme = writable<ThemeMode>(initialTheme);
  const accent = writable(initialAccent);
  const bgColor = writable<string | null>(initialBg);

  const applyThemeMode = (mode: ThemeMode): void => root.setAttribute('data-theme', mode);

  const applyBackground = (color: string | null): void => {
    if (color === null) {
      for (const name of BACKGROUND_VARIABLES) root.style.removeProperty(name);
      return;
    }
    const values = backgroundVariables(color);
    if (!values) return;
    for (const [name, value] of Object.entries(values)) root.style.setProperty(name, value);
  };

  const applyAccent = (color: string): void => {
    // The default accent leaves the stylesheet's values, which differ per theme.
    if (color.trim().toLowerCase() === defaultAccent) {
      for (const name of ACCENT_VARIABLES) root.style.removeProperty(name);
      return;
    }
    const values = accentVariables(color);
    if (!values) return;
    for (const [name, value] of Object.entries(values)) root.style.setProperty(name, value);
  };

  applyThemeMode(initialTheme);
  applyBackground(initialBg);
  applyAccent(initialAccent);

  // The background goes on again after a mode change so its inline values stay on top.
  const changeTheme = (mode: ThemeMode): void => {
    theme.set(mode);
    applyThemeMode(mode);
    applyBackground(get(bgColor));
    store.write(THEME_KEY, mode);
  };
  const changeAccent = (color: string): void => {
    accent.set(color);
    applyAccent(color);
    store.write(ACCENT_KEY, color);
  };
  const changeBackground = (color: string | null): void => {
    bgColor.set(color);
    applyBackground(color);
    store.write(BG_COLOR_KEY, color);
  };

  return {
    theme: readonly(theme),
    accent: readonly(accent),
    bgColor: readonly(bgColor),
    setThemeMode(mode) {
      if (!isThemeMode(mode)) return;
      changeBackground(null);
      changeTheme(mode);
    },
    setAccent(color) {
      if (isHexColor(color)) changeAccent(normalizeHexColor(color));
    },
    resetAccent() {
      changeAccent(defaultAccent);
    },
    // Moves the mode to light or dark by the colour's lightness, never to gray.
    setCustomBackground(color) {
      if (!isHexColor(color)) return;
      const normalized = normalizeHexColor(color);
      changeTheme(isLightColor(normalized) ? 'light' : 'dark');
      changeBackground(normalized);
    },
    resetCustomBackground() {
      changeBackground(null);
    },
  };
}

export const appearance = createAppearance(document.documentElement, () => localStorage);

export const theme = appearance.theme;
export const accent = appearance.accent;
export const bgColor = appearance.bgColor;
export const setThemeMode = appearance.setThemeMode;
export const setAccent = appearance.setAccent;
export const resetAccent = appearance.resetAccent;
export const setCustomBackground = appearance.setCustomBackground;
export const resetCustomBackground = appearance.resetCustomBackground;
