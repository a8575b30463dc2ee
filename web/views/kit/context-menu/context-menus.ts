// The one context menu of the page: any view opens it from a right click, the overlay that the
// root view mounts shows it. Opening another replaces it.
import { readonly, writable } from 'svelte/store';
import type { KitIcon } from '../icon';

export interface ContextMenuSeparator {
  readonly separator: true;
}

export interface ContextMenuEntry {
  readonly separator?: false;
  readonly label: string;
  readonly icon?: KitIcon;
  readonly onClick?: () => unknown;
  readonly danger?: boolean;
  readonly disabled?: boolean;
}

export type ContextMenuItem = ContextMenuSeparator | ContextMenuEntry;

export interface OpenContextMenu {
  readonly x: number;
  readonly y: number;
  readonly items: readonly ContextMenuItem[];
}

const menu = writable<OpenContextMenu | null>(null);

export const contextMenu = readonly(menu);

// An empty list leaves the browser's own menu alone.
export function openContextMenu(
  event: Pick<MouseEvent, 'clientX' | 'clientY' | 'preventDefault' | 'stopPropagation'>,
  items: readonly ContextMenuItem[] | null | undefined,
): void {
  if (!items || items.length === 0) return;
  event.preventDefault();
  event.stopPropagation();
  menu.set({ x: event.clientX, y: event.clientY, items });
}

export function closeContextMenu(): void {
  menu.set(null);
}
