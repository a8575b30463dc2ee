import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import Trash from '@lucide/svelte/icons/trash-2';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ContextMenuOverlay from './ContextMenuOverlay.svelte';
import {
  closeContextMenu,
  closeMenuFrom,
  contextMenu,
  openContextMenu,
  toggleMenuBelow,
  type ContextMenuItem,
} from './context-menus';
import { anchoredMinWidth, fitInWindow, placeBelow } from './menu-position';

const rightClick = (x = 10, y = 20): MouseEvent =>
  new MouseEvent('contextmenu', { clientX: x, clientY: y, cancelable: true, bubbles: true });

describe('openContextMenu', () => {
  afterEach(() => closeContextMenu());

  it.each([[null], [undefined], [[]]])('with %j leaves the browser menu alone', (items) => {
    const event = rightClick();
    const stop = vi.spyOn(event, 'stopPropagation');
    openContextMenu(event, items);
    expect(event.defaultPrevented).toBe(false);
    expect(stop).not.toHaveBeenCalled();
    expect(get(contextMenu)).toBeNull();
  });

  it('takes the pointer position, suppresses the browser menu and replaces an open one', () => {
    openContextMenu(rightClick(1, 2), [{ label: 'first' }]);
    const event = rightClick(30, 40);
    const stop = vi.spyOn(event, 'stopPropagation');
    const items: ContextMenuItem[] = [{ label: 'second' }, { separator: true }];
    openContextMenu(event, items);
    expect(event.defaultPrevented).toBe(true);
    expect(stop).toHaveBeenCalled();
    expect(get(contextMenu)).toEqual({ x: 30, y: 40, items });
  });
});

describe('fitInWindow', () => {
  const size = { width: 200, height: 150 };
  const win = { width: 1000, height: 700 };
  it.each([
    { at: { x: 100, y: 100 }, expected: { x: 100, y: 100 }, why: 'room on both sides' },
    { at: { x: 796, y: 546 }, expected: { x: 796, y: 546 }, why: 'exactly 4 px inside' },
    { at: { x: 797, y: 100 }, expected: { x: 796, y: 100 }, why: 'one pixel past the right margin' },
    { at: { x: 990, y: 690 }, expected: { x: 796, y: 546 }, why: 'bottom-right corner' },
    { at: { x: 10, y: 680 }, expected: { x: 10, y: 546 }, why: 'bottom edge only' },
  ])('$why: $at → $expected', ({ at, expected }) => {
    expect(fitInWindow(at, size, win)).toEqual(expected);
  });

  it('never goes past the left or top margin when the menu is larger than the window', () => {
    expect(fitInWindow({ x: 50, y: 50 }, { width: 300, height: 900 }, { width: 250, height: 600 })).toEqual({
      x: 4,
      y: 4,
    });
  });
});

describe('placeBelow', () => {
  // A 240 × 200 menu from a button 52 px high; each row gives the window's width and height.
  const size = { width: 240, height: 200 };
  const box = (left: number, top: number, width = 240) => ({ left, top, bottom: top + 52, width });
  it.each([
    { why: 'room below', anchor: box(72, 0), win: [1000, 700], expected: { x: 72, y: 56 } },
    { why: 'exactly fitting below', anchor: box(72, 0), win: [1000, 260], expected: { x: 72, y: 56 } },
    { why: 'near the bottom: above the button', anchor: box(72, 600), win: [1000, 700], expected: { x: 72, y: 396 } },
    { why: 'room on neither side: low as it fits', anchor: box(72, 100), win: [1000, 300], expected: { x: 72, y: 96 } },
    { why: 'near the right edge: moved left', anchor: box(900, 0, 80), win: [1000, 700], expected: { x: 756, y: 56 } },
    { why: 'a window narrower than the menu', anchor: box(72, 0), win: [200, 700], expected: { x: 4, y: 56 } },
  ])('$why', ({ anchor, win: [width, height], expected }) => {
    expect(placeBelow(anchor, size, { width, height })).toEqual(expected);
  });

  it.each([
    { why: 'as wide as the button', width: 240, win: 1000, expected: 240 },
    { why: 'never wider than the window inside its margins', width: 240, win: 200, expected: 192 },
  ])('min width: $why', ({ width, win, expected }) => {
    expect(anchoredMinWidth(box(0, 0, width), { width: win, height: 700 })).toBe(expected);
  });
});

describe('context-menu overlay', () => {
  let overlay: ReturnType<typeof mount> | null = null;
  const menu = (): HTMLElement | null => document.querySelector('[role="menu"]');
  const entries = (): HTMLButtonElement[] => Array.from(document.querySelectorAll('[role="menuitem"]'));
  const key = (name: string): KeyboardEvent => {
    const event = new KeyboardEvent('keydown', { key: name, cancelable: true, bubbles: true });
    window.dispatchEvent(event);
    return event;
  };
  const show = async (items: ContextMenuItem[], x = 10, y = 20): Promise<void> => {
    openContextMenu(rightClick(x, y), items);
    await tick();
    flushSync();
  };

  beforeEach(() => {
    overlay = mount(ContextMenuOverlay, { target: document.body });
  });

  afterEach(() => {
    closeContextMenu();
    flushSync();
    if (overlay) unmount(overlay);
    overlay = null;
    vi.restoreAllMocks();
  });

  it('shifts a menu opened near the bottom-right corner to stay 4 px inside the window', async () => {
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(120);
    await show([{ label: 'a' }], window.innerWidth - 5, window.innerHeight - 5);
    expect(menu()!.style.left).toBe(`${window.innerWidth - 204}px`);
    expect(menu()!.style.top).toBe(`${window.innerHeight - 124}px`);
  });

  it('closes first, then runs the chosen action; a thrown error is logged, not raised', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const seen: (object | null)[] = [];
    await show([
      {
        label: 'boom',
        onClick: () => {
          seen.push(get(contextMenu));
          throw new Error('action failed');
        },
      },
    ]);
    entries()[0].click();
    expect(seen).toEqual([null]);
    expect(warn).toHaveBeenCalledWith('[contextMenu]', expect.any(Error));
  });

  it('ignores a disabled entry and separators, and draws icons at 14 px in their slot', async () => {
    const run = vi.fn();
    await show([
      { label: 'off', disabled: true, onClick: run },
      { separator: true },
      { label: 'on', icon: Trash, danger: true },
    ]);
    expect(entries()[0].querySelector('.icon')!.children).toHaveLength(0);
    expect(entries()[1].querySelector('.icon svg')?.getAttribute('width')).toBe('14');
    entries()[0].click();
    document.querySelector<HTMLElement>('[role="separator"]')!.click();
    expect(run).not.toHaveBeenCalled();
    expect(get(contextMenu)).not.toBeNull();
    expect(entries()[1].classList.contains('danger')).toBe(true);
  });

  it.each([
    { how: 'press outside', act: () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })) },
    { how: 'right click outside', act: () => document.body.dispatchEvent(rightClick()) },
    { how: 'resize', act: () => window.dispatchEvent(new Event('resize')) },
    { how: 'window blur', act: () => window.dispatchEvent(new Event('blur')) },
    { how: 'Escape', act: () => expect(key('Escape').defaultPrevented).toBe(true) },
  ])('closes on $how', async ({ act }) => {
    await show([{ label: 'a' }]);
    act();
    expect(get(contextMenu)).toBeNull();
  });

  it('stays open on a press inside it', async () => {
    await show([{ label: 'a' }]);
    entries()[0].dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(get(contextMenu)).not.toBeNull();
  });

  it('moves the focus with the arrow keys over enabled entries, wrapping round', async () => {
    await show([{ label: 'a' }, { label: 'b', disabled: true }, { separator: true }, { label: 'c' }]);
    expect(document.activeElement).toBe(menu());
    const labels: (string | undefined)[] = [];
    for (const name of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      key(name);
      labels.push(document.activeElement?.textContent?.trim());
    }
    expect(labels).toEqual(['a', 'c', 'a', 'c', 'c', 'a']);
  });
  describe('opened from a button', () => {
    let button: HTMLButtonElement;
    beforeEach(() => {
      button = document.createElement('button');
      document.body.append(button);
      vi.spyOn(button, 'getBoundingClientRect').mockReturnValue(new DOMRect(72, 0, 240, 52));
    });
    afterEach(() => button.remove());
    const openFromButton = (): void => {
      toggleMenuBelow(button, [{ label: 'a' }, { label: 'b' }]);
      flushSync();
    };

    it('stands below the button, at least as wide; the button toggles it and a press on it leaves it to the button', () => {
      vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(240);
      vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(100);
      openFromButton();
      expect([menu()!.style.left, menu()!.style.top, menu()!.style.minWidth]).toEqual(['72px', '56px', '240px']);
      button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      expect(get(contextMenu)).not.toBeNull();
      openFromButton();
      expect(get(contextMenu)).toBeNull();
    });

    it('Escape gives the focus back to the button', () => {
      openFromButton();
      expect(document.activeElement).toBe(menu());
      key('Escape');
      expect(get(contextMenu)).toBeNull();
      expect(document.activeElement).toBe(button);
    });

    it('a right-click menu opened meanwhile is not closed for the button', () => {
      openFromButton();
      openContextMenu(rightClick(), [{ label: 'other' }]);
      closeMenuFrom(button);
      expect(get(contextMenu)?.items).toEqual([{ label: 'other' }]);
      toggleMenuBelow(button, [{ label: 'a' }]);
      closeMenuFrom(button);
      expect(get(contextMenu)).toBeNull();
    });
  });
});
