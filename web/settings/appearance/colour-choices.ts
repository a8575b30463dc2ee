// What the appearance tab does with a colour: only six hex digits, with or without "#", are
// taken, normalised to "#" and lower case. A typed colour that is not one is refused out loud and
// the field goes back to the current colour; the picker and swatches only ever offer valid ones.
// Only a change is announced: applying the colour already in use (leaving the field untouched,
// a second click on the chosen swatch) says nothing.
import { get } from 'svelte/store';
import type { Appearance, ThemeMode } from '../../styles/appearance';
import { isHexColor, normalizeHexColor } from '../../styles/colors';

export const DEFAULT_BACKGROUND_DRAFT = '#0a0e1a';

export type ColourSource = 'field' | 'picker';

export interface ColourChoicesDeps {
  appearance: Appearance;
  notify: (kind: 'success' | 'danger', key: string) => void;
}

export function createColourChoices({ appearance, notify }: ColourChoicesDeps) {
  const currentBackground = (): string => get(appearance.bgColor) ?? DEFAULT_BACKGROUND_DRAFT;

  // Each answers the text the field shows afterwards.
  function applyAccent(value: string, source: ColourSource): string {
    if (!isHexColor(value)) {
      if (source === 'field') notify('danger', 'settings.appearance.invalidColor');
      return get(appearance.accent);
    }
    const colour = normalizeHexColor(value);
    if (colour !== get(appearance.accent)) {
      appearance.setAccent(colour);
      notify('success', 'toasts.accentChanged');
    }
    return get(appearance.accent);
  }

  function applyBackground(value: string, source: ColourSource): string {
    if (!isHexColor(value)) {
      if (source === 'field') notify('danger', 'settings.appearance.invalidColor');
      return currentBackground();
    }
    const colour = normalizeHexColor(value);
    if (colour !== get(appearance.bgColor)) {
      appearance.setCustomBackground(colour);
      notify('success', 'toasts.bgChanged');
    }
    return currentBackground();
  }

  return {
    applyAccent,
    applyBackground,
    resetAccent(): void {
      appearance.resetAccent();
      notify('success', 'toasts.accentReset');
    },
    resetBackground(): void {
      appearance.resetCustomBackground();
      notify('success', 'toasts.bgReset');
    },
    chooseTheme(mode: ThemeMode): void {
      if (mode === get(appearance.theme) && get(appearance.bgColor) === null) return;
      appearance.setThemeMode(mode);
      notify('success', 'toasts.themeChanged');
    },
    currentBackground,
  };
}
