// Where a popup measured at width × height goes so that it stays `margin` px inside the window:
// moved left (up) when its right (bottom) edge would pass, never past the margin itself.
export const MENU_MARGIN = 4;

export interface Point {
  x: number;
  y: number;
}

export function fitInWindow(
  at: Point,
  size: { width: number; height: number },
  window: { width: number; height: number },
  margin = MENU_MARGIN,
): Point {
  const x = at.x + size.width > window.width - margin ? Math.max(margin, window.width - size.width - margin) : at.x;
  const y = at.y + size.height > window.height - margin ? Math.max(margin, window.height - size.height - margin) : at.y;
  return { x, y };
}
