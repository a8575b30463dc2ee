import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ColorPicker from './ColorPicker.svelte';
import { hsvToHex, loadHex, parseChannel, relativeLuminance, rgbToHsv } from './hsv';
import { placePopover } from './popover-position';

describe('colour model', () => {
  it.each(['#ff6b2b', '#3b82f6', '#84cc16', '#000000', '#ffffff', '#808080', '#010203', '#fe00fd'])(
    '%s survives a round trip through HSV',
    (hex) => {
      expect(hsvToHex(loadHex({ h: 0, s: 0, v: 0 }, hex))).toBe(hex);
    },
  );

  it('knows the hue of pure colours', () => {
    expect(rgbToHsv({ r: 0, g: 0, b: 255 })).toEqual({ h: 240, s: 1, v: 1 });
    expect(rgbToHsv({ r: 255, g: 0, b: 128 }).h).toBeCloseTo(329.9, 1);
  });

  it.each(['#ffffff', '#000000', '#777777'])('loading the grey %s keeps the hue', (grey) => {
    expect(loadHex({ h: 200, s: 0.5, v: 0.5 }, grey).h).toBe(200);
  });

  it('loading a colour takes its hue; an invalid text changes nothing', () => {
    expect(loadHex({ h: 200, s: 0.5, v: 0.5 }, '#ff0000').h).toBe(0);
    const current = { h: 10, s: 0.2, v: 0.3 };
    expect(loadHex(current, '#12345')).toBe(current);
  });

  it.each([
    ['12', 12],
    ['300', 255],
    ['-4', 0],
    ['abc', 0],
    ['7.9', 7],
  ])('the channel text %j is %d', (text, expected) => {
    expect(parseChannel(text)).toBe(expected);
  });

  it('measures relative luminance as sRGB does', () => {
    expect(relativeLuminance({ r: 255, g: 255, b: 255 })).toBeCloseTo(1);
    expect(relativeLuminance({ r: 0, g: 0, b: 0 })).toBe(0);
    expect(relativeLuminance({ r: 128, g: 128, b: 128 })).toBeCloseTo(0.2159, 3);
  });
});

describe('placePopover', () => {
  const win = { width: 1000, height: 800 };
  it.each([
    { trigger: { left: 100, top: 100, bottom: 132 }, expected: { left: 100, top: 140 }, why: 'below the trigger' },
    {
      trigger: { left: 100, top: 600, bottom: 632 },
      expected: { left: 100, top: 266 },
      why: 'above when no room below',
    },
    {
      trigger: { left: 900, top: 100, bottom: 132 },
      expected: { left: 742, top: 140 },
      why: 'kept off the right edge',
    },
    { trigger: { left: 2, top: 100, bottom: 132 }, expected: { left: 10, top: 140 }, why: 'kept off the left edge' },
    {
      trigger: { left: 100, top: 200, bottom: 500 },
      expected: { left: 100, top: 10 },
      why: 'never above the top edge',
    },
  ])('$why', ({ trigger, expected }) => {
    expect(placePopover(trigger, win)).toEqual(expected);
  });
});

describe('ColorPicker', () => {
  let picker: ReturnType<typeof mount> | null = null;
  const oninput = vi.fn();
  const onchange = vi.fn();
  const open = (props: Record<string, unknown> = {}) => {
    picker = mount(ColorPicker, { target: document.body, props: { oninput, onchange, ...props } });
    flushSync();
    document.querySelector<HTMLButtonElement>('.trigger')!.click();
    flushSync();
  };
  const hexField = (): HTMLInputElement => document.querySelector('.hex-field input')!;
  const popover = (): HTMLElement | null => document.querySelector('.popover');

  afterEach(() => {
    if (picker) unmount(picker);
    picker = null;
    document.body.innerHTML = '';
    oninput.mockReset();
    onchange.mockReset();
    delete (globalThis as { EyeDropper?: unknown }).EyeDropper;
  });

  it('opens on the given value, and closes on a second click, the outside layer and Escape', () => {
    open({ value: '3B82F6' });
    expect(hexField().value).toBe('#3b82f6');
    expect(document.querySelector('.trigger')!.getAttribute('aria-expanded')).toBe('true');
    document.querySelector<HTMLButtonElement>('.trigger')!.click();
    flushSync();
    expect(popover()).toBeNull();

    document.querySelector<HTMLButtonElement>('.trigger')!.click();
    flushSync();
    document.querySelector<HTMLElement>('.layer')!.click();
    flushSync();
    expect(popover()).toBeNull();

    document.querySelector<HTMLButtonElement>('.trigger')!.click();
    flushSync();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }));
    flushSync();
    expect(popover()).toBeNull();
  });

  it('does not open while disabled', () => {
    open({ disabled: true });
    expect(popover()).toBeNull();
  });

  it('ignores an incomplete hex text and shows the current colour again on leaving the field', () => {
    open({ value: '#ff6b2b' });
    const field = hexField();
    field.dispatchEvent(new FocusEvent('focus'));
    field.value = '#12ab';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(oninput).not.toHaveBeenCalled();
    field.dispatchEvent(new FocusEvent('blur'));
    flushSync();
    expect(onchange).not.toHaveBeenCalled();
    expect(field.value).toBe('#ff6b2b');
  });

  it('loads a complete hex text as typed and reports the change on leaving', () => {
    open({ value: '#ff6b2b' });
    const field = hexField();
    field.dispatchEvent(new FocusEvent('focus'));
    field.value = '10B981';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(oninput).toHaveBeenLastCalledWith('#10b981');
    field.dispatchEvent(new FocusEvent('blur'));
    flushSync();
    expect(onchange).toHaveBeenLastCalledWith('#10b981');
    expect(field.value).toBe('#10b981');
  });

  it('replaces one channel from the RGB fields', () => {
    open({ value: '#102030' });
    const green = document.querySelectorAll<HTMLInputElement>('.field input[type="number"]')[1];
    green.value = '999';
    green.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(oninput).toHaveBeenLastCalledWith('#10ff30');
  });

  it('moves saturation and value with the arrow keys and the hue with its bar keys', () => {
    open({ value: '#ff0000' });
    const square = document.querySelector<HTMLElement>('.square')!;
    square.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', shiftKey: true, bubbles: true }));
    flushSync();
    expect(square.getAttribute('aria-valuenow')).toBe('90');
    expect(square.getAttribute('aria-valuetext')).toBe('S 100%, V 90%');
    expect(onchange).toHaveBeenLastCalledWith('#e60000');
    const hue = document.querySelector<HTMLElement>('.hue')!;
    hue.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    flushSync();
    expect(hue.getAttribute('aria-valuenow')).toBe('0');
    hue.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', shiftKey: true, bubbles: true }));
    flushSync();
    expect(hue.getAttribute('aria-valuenow')).toBe('15');
  });

  it('marks the current swatch and loads a clicked one', () => {
    open({ value: '#3b82f6', swatches: ['#3B82F6', '#84cc16'] });
    const [blue, lime] = Array.from(document.querySelectorAll<HTMLButtonElement>('.swatch'));
    expect(blue.classList.contains('active')).toBe(true);
    lime.click();
    flushSync();
    expect(oninput).toHaveBeenLastCalledWith('#84cc16');
    expect(onchange).toHaveBeenLastCalledWith('#84cc16');
    expect(lime.classList.contains('active')).toBe(true);
  });

  it('hides the screen colour picker where the platform has none', () => {
    open();
    expect(document.querySelector('.eyedropper')).toBeNull();
  });

  it('loads a colour picked from the screen; a cancelled pick changes nothing', async () => {
    const picks = [
      () => Promise.resolve({ sRGBHex: '#A855F7' }),
      () => Promise.reject(new DOMException('cancel', 'AbortError')),
    ];
    (globalThis as { EyeDropper?: unknown }).EyeDropper = class {
      open = () => picks.shift()!();
    };
    open();
    const button = document.querySelector<HTMLButtonElement>('.eyedropper')!;
    expect(button.getAttribute('aria-label')).toBe('Pick from screen');
    button.click();
    await vi.waitFor(() => expect(onchange).toHaveBeenCalledWith('#a855f7'));
    button.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
    expect(onchange).toHaveBeenCalledTimes(1);
    expect(hexField().value).toBe('#a855f7');
  });
});
