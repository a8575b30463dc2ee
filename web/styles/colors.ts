// Colour arithmetic of the appearance: hex texts, shades and the inline design variables that an
// accent or a custom background stands for.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const HEX_COLOR = /^#?[0-9a-f]{6}$/i;

export function isHexColor(value: unknown): value is string {
  return typeof value === 'string' && HEX_COLOR.test(value.trim());
}

export function normalizeHexColor(value: string): string {
  const text = value.trim().toLowerCase();
  return text.startsWith('#') ? text : `#${text}`;
}

export function parseHexColor(value: unknown): Rgb | null {
  if (!isHexColor(value)) return null;
  const hex = normalizeHexColor(value);
  return {
    r: parseInt(hex.slice(1, 3), 16),
    g: parseInt(hex.slice(3, 5), 16),
    b: parseInt(hex.slice(5, 7), 16),
  };
}

// Perceived lightness on 0..1, the test that decides dark or light text and surfaces.
export function luminance({ r, g, b }: Rgb): number {
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

// Half-up rounding with a little slack, so that 142.49999999 from binary fractions still rounds
// the way the decimal arithmetic does.
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5 + 1e-9);
}

function channelHex(value: number): string {
  return Math.min(255, Math.max(0, roundHalfUp(value)))
    .toString(16)
    .padStart(2, '0');
}

export function rgbToHex({ r, g, b }: Rgb): string {
  return `#${channelHex(r)}${channelHex(g)}${channelHex(b)}`;
}

// Toward white for a positive amount, toward black for a negative one; -1..1.
export function shadeColor(color: string, amount: number): string {
  const rgb = parseHexColor(color);
  if (!rgb) return color;
  const shade = (s: number): number => (amount >= 0 ? s + (255 - s) * amount : s * (1 + amount));
  return rgbToHex({ r: shade(rgb.r), g: shade(rgb.g), b: shade(rgb.b) });
}

function rgba({ r, g, b }: Rgb, alpha: number): string {
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export const ACCENT_VARIABLES = [
  '--accent',
  '--accent-hover',
  '--accent-active',
  '--accent-soft',
  '--accent-softer',
  '--accent-glow',
  '--accent-fg',
] as const;

export const BACKGROUND_VARIABLES = [
  '--bg-0',
  '--bg-1',
  '--bg-2',
  '--bg-3',
  '--bg-4',
  '--text-1',
  '--text-2',
  '--text-3',
  '--text-4',
  '--border-1',
  '--border-2',
  '--border-strong',
] as const;

export type AccentVariables = Record<(typeof ACCENT_VARIABLES)[number], string>;
export type BackgroundVariables = Record<(typeof BACKGROUND_VARIABLES)[number], string>;

export function accentVariables(color: string): AccentVariables | null {
  const rgb = parseHexColor(color);
  if (!rgb) return null;
  const hex = rgbToHex(rgb);
  return {
    '--accent': hex,
    '--accent-hover': shadeColor(hex, 0.1),
    '--accent-active': shadeColor(hex, -0.1),
    '--accent-soft': rgba(rgb, 0.14),
    '--accent-softer': rgba(rgb, 0.07),
    '--accent-glow': rgba(rgb, 0.35),
    '--accent-fg': luminance(rgb) > 0.6 ? '#0a0a0a' : '#ffffff',
  };
}

export function isLightColor(color: string): boolean {
  const rgb = parseHexColor(color);
  return rgb !== null && luminance(rgb) > 0.5;
}

const LIGHT_SURFACE_TEXT = {
  '--text-1': '#18181b',
  '--text-2': '#45454c',
  '--text-3': '#6f6f78',
  '--text-4': '#a0a0a8',
  '--border-1': 'rgba(0, 0, 0, 0.08)',
  '--border-2': 'rgba(0, 0, 0, 0.12)',
  '--border-strong': 'rgba(0, 0, 0, 0.22)',
};

const DARK_SURFACE_TEXT = {
  '--text-1': '#f5f5f7',
  '--text-2': '#b8b8c0',
  '--text-3': '#7a7a85',
  '--text-4': '#4a4a52',
  '--border-1': 'rgba(255, 255, 255, 0.08)',
  '--border-2': 'rgba(255, 255, 255, 0.12)',
  '--border-strong': 'rgba(255, 255, 255, 0.22)',
};

// Surfaces step darker from a light base and lighter from a dark one.
export function backgroundVariables(color: string): BackgroundVariables | null {
  const rgb = parseHexColor(color);
  if (!rgb) return null;
  const base = rgbToHex(rgb);
  const light = luminance(rgb) > 0.5;
  const step = light ? -0.06 : 0.08;
  return {
    '--bg-0': base,
    '--bg-1': shadeColor(base, step * 1),
    '--bg-2': shadeColor(base, step * 2),
    '--bg-3': shadeColor(base, step * 3),
    '--bg-4': shadeColor(base, step * 4),
    ...(light ? LIGHT_SURFACE_TEXT : DARK_SURFACE_TEXT),
  };
}
