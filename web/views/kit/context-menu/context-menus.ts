// The one context menu of the page: any view opens it from a right click, or from a menu button
// below that button; the overlay that the root view mounts shows it. Opening another replaces it.
import { get, readonly, writable } from 'svelte/store';
import type { KitIcon } from '../icon';
import type { AnchorBox } from './menu-position';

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
  // The button it was opened from: it goes below it, and that button's own press toggles it.
  readonly anchor?: { readonly element: HTMLElement; readonly box: AnchorBox };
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

// A menu button's press: opens its menu below it, or closes it when it is the one open.
export function toggleMenuBelow(element: HTMLElement, items: readonly ContextMenuItem[]): void {
  if (isMenuOpenFrom(element)) return closeContextMenu();
  const { left, top, bottom, width } = element.getBoundingClientRect();
  menu.set({ x: left, y: bottom, items, anchor: { element, box: { left, top, bottom, width } } });
}

export const menuOpenedFrom = (open: OpenContextMenu | null, element: HTMLElement | null): boolean =>
  element !== null && open?.anchor?.element === element;

const isMenuOpenFrom = (element: HTMLElement): boolean => menuOpenedFrom(get(menu), element);

// For a menu button that goes away or changes what its menu is about.
export function closeMenuFrom(element: HTMLElement | null): void {
  if (element && isMenuOpenFrom(element)) closeContextMenu();
}
