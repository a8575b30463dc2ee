import { describe, expect, it } from 'vitest';
import {
  accentVariables,
  backgroundVariables,
  isHexColor,
  luminance,
  normalizeHexColor,
  parseHexColor,
  shadeColor,
} from './colors';

describe('hex colour texts', () => {
  it.each([
    ['#3b82f6', true],
    ['3B82F6', true],
    ['  #ABCDEF  ', true],
    ['#3b82f', false],
    ['#3b82f6a', false],
    ['#ggg000', false],
    ['', false],
    [null, false],
    [0x3b82f6, false],
  ])('isHexColor(%j) is %s', (value, valid) => {
    expect(isHexColor(value)).toBe(valid);
  });

  it('normalises to a lower-case text with one leading hash', () => {
    expect(normalizeHexColor(' 3B82F6 ')).toBe('#3b82f6');
    expect(normalizeHexColor('#FFaa00')).toBe('#ffaa00');
  });

  it('parses channels and refuses invalid texts', () => {
    expect(parseHexColor('84CC16')).toEqual({ r: 0x84, g: 0xcc, b: 0x16 });
    expect(parseHexColor('#84cc1')).toBeNull();
  });
});

describe('shadeColor', () => {
  it.each([
    ['#3b82f6', 0.1, '#4f8ff7'],
    ['#3b82f6', -0.1, '#3575dd'],
    ['#84cc16', 0.1, '#90d12d'],
    ['#84cc16', -0.1, '#77b814'],
    ['#0a0e1a', 0.16, '#31353f'],
    ['#000000', 1, '#ffffff'],
    ['#ffffff', -1, '#000000'],
    ['#808080', 0, '#808080'],
    ['#ffffff', 0.5, '#ffffff'],
  ])('%s shaded by %d is %s', (color, amount, expected) => {
    expect(shadeColor(color, amount)).toBe(expected);
  });

  it('rounds half up', () => {
    // 130 + 125 × 0.1 = 142.5 → 143 (0x8f), as in the Blue hover shade.
    expect(shadeColor('#008200', 0.1)).toBe('#1a8f1a');
  });

  it('returns an invalid colour unchanged', () => {
    expect(shadeColor('red', 0.2)).toBe('red');
  });
});

describe('accent variables', () => {
  it.each([
    {
      color: '#3b82f6',
      hover: '#4f8ff7',
      active: '#3575dd',
      soft: 'rgba(59, 130, 246, 0.14)',
      softer: 'rgba(59, 130, 246, 0.07)',
      glow: 'rgba(59, 130, 246, 0.35)',
      fg: '#ffffff',
    },
    {
      color: '#84cc16',
      hover: '#90d12d',
      active: '#77b814',
      soft: 'rgba(132, 204, 22, 0.14)',
      softer: 'rgba(132, 204, 22, 0.07)',
      glow: 'rgba(132, 204, 22, 0.35)',
      fg: '#0a0a0a',
    },
  ])('$color gives hover $hover, active $active and text $fg', ({ color, hover, active, soft, softer, glow, fg }) => {
    expect(accentVariables(color)).toEqual({
      '--accent': color,
      '--accent-hover': hover,
      '--accent-active': active,
      '--accent-soft': soft,
      '--accent-softer': softer,
      '--accent-glow': glow,
      '--accent-fg': fg,
    });
  });

  it('gives Lime the luminance that puts dark text on it', () => {
    expect(luminance(parseHexColor('#84cc16')!)).toBeCloseTo(0.688, 3);
  });

  it('keeps white text at a luminance of exactly 0.6 (the test is strictly above)', () => {
    // Grey 153 has a luminance of 153 / 255 = 0.6.
    expect(luminance(parseHexColor('#999999')!)).toBeCloseTo(0.6, 12);
    expect(accentVariables('#999999')?.['--accent-fg']).toBe('#ffffff');
    expect(accentVariables('#9a9a9a')?.['--accent-fg']).toBe('#0a0a0a');
  });

  it('has nothing for an invalid colour', () => {
    expect(accentVariables('#12345')).toBeNull();
  });
});

describe('background variables', () => {
  it('steps a dark base lighter and takes the light text set (Midnight)', () => {
    expect(luminance(parseHexColor('#0a0e1a')!)).toBeCloseTo(0.055, 3);
    expect(backgroundVariables('#0a0e1a')).toEqual({
      '--bg-0': '#0a0e1a',
      '--bg-1': '#1e212c',
      '--bg-2': '#31353f',
      '--bg-3': '#454851',
      '--bg-4': '#585b63',
      '--text-1': '#f5f5f7',
      '--text-2': '#b8b8c0',
      '--text-3': '#7a7a85',
      '--text-4': '#4a4a52',
      '--border-1': 'rgba(255, 255, 255, 0.08)',
      '--border-2': 'rgba(255, 255, 255, 0.12)',
      '--border-strong': 'rgba(255, 255, 255, 0.22)',
    });
  });

  it('steps a light base darker and takes the dark text set', () => {
    // 255 × (1 − 0.06 n): 239.7, 224.4, 209.1, 193.8.
    expect(backgroundVariables('#FFFFFF')).toMatchObject({
      '--bg-0': '#ffffff',
      '--bg-1': '#f0f0f0',
      '--bg-2': '#e0e0e0',
      '--bg-3': '#d1d1d1',
      '--bg-4': '#c2c2c2',
      '--text-1': '#18181b',
      '--border-strong': 'rgba(0, 0, 0, 0.22)',
    });
  });
});
