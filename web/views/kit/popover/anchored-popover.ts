// Where a picker popover opens: above its trigger, right edges aligned, or below it when there
// is no room above; always 12 px inside the window. Without a trigger it sits at the bottom
// right, above where the composer is.
export interface PopoverSize {
  width: number;
  height: number;
}

export type TriggerRect = Pick<DOMRect, 'top' | 'right' | 'bottom'>;

const EDGE = 12;
const GAP = 8;
const NO_TRIGGER_BOTTOM = 80;

export function placeAnchoredPopover(
  size: PopoverSize,
  trigger: TriggerRect | null,
  window: { width: number; height: number },
): { left: number; top: number } {
  if (!trigger) {
    return {
      left: Math.round(window.width - size.width - EDGE),
      top: Math.round(window.height - size.height - NO_TRIGGER_BOTTOM),
    };
  }
  let left = trigger.right - size.width;
  let top = trigger.top - size.height - GAP;
  if (top < EDGE) top = trigger.bottom + GAP;
  left = Math.max(EDGE, left);
  if (left + size.width > window.width - EDGE) left = window.width - size.width - EDGE;
  if (top + size.height > window.height - EDGE) top = Math.max(EDGE, window.height - size.height - EDGE);
  return { left: Math.round(left), top: Math.round(top) };
}
