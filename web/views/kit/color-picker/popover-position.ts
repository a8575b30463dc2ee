// Where the colour popover opens: under its trigger, or above it when there is no room below,
// always at least 10 px inside the window.
export const POPOVER_WIDTH = 248;
export const POPOVER_HEIGHT = 326;
const GAP = 8;
const EDGE = 10;

export function placePopover(
  trigger: Pick<DOMRect, 'left' | 'top' | 'bottom'>,
  window: { width: number; height: number },
): { left: number; top: number } {
  let top = trigger.bottom + GAP;
  if (top + POPOVER_HEIGHT > window.height - EDGE) top = trigger.top - GAP - POPOVER_HEIGHT;
  top = Math.max(EDGE, top);
  const left = Math.max(EDGE, Math.min(trigger.left, window.width - POPOVER_WIDTH - EDGE));
  return { left, top };
}
