// The picker's colour model: hue 0..360, saturation and value 0..1. Greys have no hue of their
// own, so loading one keeps the hue the picker already had.
import { parseHexColor, rgbToHex, type Rgb } from '../../../styles/colors';

export interface Hsv {
  h: number;
  s: number;
  v: number;
}

const HUE_EPSILON = 0.0001;

export function hsvToRgb({ h, s, v }: Hsv): Rgb {
  const channel = (n: number): number => {
    const k = (n + h / 60) % 6;
    return (v - v * s * Math.max(0, Math.min(k, 4 - k, 1))) * 255;
  };
  return { r: channel(5), g: channel(3), b: channel(1) };
}

export function hsvToHex(color: Hsv): string {
  return rgbToHex(hsvToRgb(color));
}

// The current colour's channels as whole numbers, as the R, G and B fields show them.
export function hsvToRoundedRgb(color: Hsv): Rgb {
  const hex = hsvToHex(color);
  return parseHexColor(hex)!;
}

export function rgbToHsv({ r, g, b }: Rgb): Hsv {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const d = max - min;
  let h = 0;
  if (d > 0) {
    if (max === rn) h = 60 * (((gn - bn) / d) % 6);
    else if (max === gn) h = 60 * ((bn - rn) / d + 2);
    else h = 60 * ((rn - gn) / d + 4);
    if (h < 0) h += 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

// Loads a colour into the model; an invalid text leaves it as it was.
export function loadHex(current: Hsv, hex: string): Hsv {
  const rgb = parseHexColor(hex);
  if (!rgb) return current;
  const next = rgbToHsv(rgb);
  return { h: next.s > HUE_EPSILON && next.v > HUE_EPSILON ? next.h : current.h, s: next.s, v: next.v };
}

// WCAG relative luminance of an sRGB colour, 0..1.
export function relativeLuminance({ r, g, b }: Rgb): number {
  const linear = (c: number): number => {
    const x = c / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export const clamp01 = (x: number): number => Math.min(1, Math.max(0, x));

// A typed channel: a whole number clamped to 0..255; anything else is 0.
export function parseChannel(text: string): number {
  const n = parseInt(text, 10);
  return Number.isNaN(n) ? 0 : Math.min(255, Math.max(0, n));
}
