// Where a popup measured at width × height goes so that it stays `margin` px inside the window:
// moved left (up) when its right (bottom) edge would pass, never past the margin itself.
export const MENU_MARGIN = 4;
// Between a button and the menu it opens.
export const ANCHOR_GAP = 4;

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

// The box of the button a menu opens from, in window coordinates.
export interface AnchorBox {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

export function fitInWindow(at: Point, size: Size, window: Size, margin = MENU_MARGIN): Point {
  const x = at.x + size.width > window.width - margin ? Math.max(margin, window.width - size.width - margin) : at.x;
  const y = at.y + size.height > window.height - margin ? Math.max(margin, window.height - size.height - margin) : at.y;
  return { x, y };
}

// A menu opened from a button is at least as wide as the button, unless the window is narrower.
export function anchoredMinWidth(anchor: AnchorBox, window: Size, margin = MENU_MARGIN): number {
  return Math.max(0, Math.min(anchor.width, window.width - 2 * margin));
}

// Below the button with left edges aligned; above it when only there the menu fits; moved left
// at the window's right edge, and as far as the margins allow when it fits on neither side.
export function placeBelow(anchor: AnchorBox, size: Size, window: Size, margin = MENU_MARGIN): Point {
  const x = fitInWindow({ x: anchor.left, y: 0 }, size, window, margin).x;
  const below = anchor.bottom + ANCHOR_GAP;
  const above = anchor.top - ANCHOR_GAP - size.height;
  if (below + size.height <= window.height - margin) return { x, y: below };
  if (above >= margin) return { x, y: above };
  return { x, y: Math.max(margin, window.height - size.height - margin) };
}
