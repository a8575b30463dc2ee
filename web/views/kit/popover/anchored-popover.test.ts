import { describe, expect, it } from 'vitest';
import { placeAnchoredPopover, type TriggerRect } from './anchored-popover';

const size = { width: 360, height: 380 };
const win = { width: 1280, height: 800 };
const at = (top: number, right: number, bottom = top + 30): TriggerRect => ({ top, right, bottom });

describe('placeAnchoredPopover', () => {
  it.each([
    ['above the trigger, right edges aligned', at(700, 900), win, { left: 540, top: 312 }],
    ['below a trigger near the top', at(100, 900, 130), win, { left: 540, top: 138 }],
    ['12 px from the left edge', at(700, 200), win, { left: 12, top: 312 }],
    ['moved left so that 12 px remain on the right', at(700, 1300), win, { left: 908, top: 312 }],
    [
      'below, then pulled up inside a short window',
      at(50, 900, 80),
      { width: 1280, height: 420 },
      { left: 540, top: 28 },
    ],
    [
      'never above 12 px in a window smaller than the popover',
      at(50, 900, 80),
      { width: 1280, height: 300 },
      { left: 540, top: 12 },
    ],
    ['whole pixels', at(700.4, 900.6, 730.4), win, { left: 541, top: 312 }],
  ])('%s', (_name, trigger, window, expected) => {
    expect(placeAnchoredPopover(size, trigger, window)).toEqual(expected);
  });

  it('without a trigger sits at the bottom right, above the composer', () => {
    expect(placeAnchoredPopover(size, null, win)).toEqual({ left: 908, top: 340 });
    expect(placeAnchoredPopover({ width: 380, height: 420 }, null, win)).toEqual({ left: 888, top: 300 });
  });
});
