// Helpers of the navigation views' tests: the page's one context menu and dialog queue, driven
// as a user would.
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { closeContextMenu, contextMenu, type ContextMenuEntry } from '../context-menu/context-menus';
import { dialogQueue, resolveDialog, type DialogRequest } from '../dialogs/dialogs';

export const settle = async (): Promise<void> => {
  for (let i = 0; i < 3; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

export function rightClick(el: Element): void {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
  flushSync();
}

// The open menu as its labels; a separator is "—", a disabled entry ends in " (off)".
export function menuLabels(): string[] {
  return (get(contextMenu)?.items ?? []).map((item) =>
    item.separator ? '—' : `${item.label}${item.disabled ? ' (off)' : ''}`,
  );
}

export async function chooseMenu(label: string): Promise<void> {
  const entry = get(contextMenu)?.items.find((i): i is ContextMenuEntry => !i.separator && i.label === label);
  if (!entry) throw new Error(`no menu entry "${label}" in [${menuLabels().join(', ')}]`);
  closeContextMenu();
  void entry.onClick?.();
  await settle();
}

export function openDialogs(): readonly DialogRequest[] {
  return get(dialogQueue);
}

// Answers the first waiting dialog and returns what it asked.
export async function answerDialog(answer: unknown): Promise<DialogRequest> {
  const [request] = get(dialogQueue);
  if (!request) throw new Error('no dialog is waiting');
  resolveDialog(request.id, answer);
  await settle();
  return request;
}

export const texts = (selector: string): string[] =>
  [...document.querySelectorAll(selector)].map((el) => el.textContent?.trim() ?? '');

export function byText<T extends HTMLElement = HTMLElement>(selector: string, text: string): T {
  const found = [...document.querySelectorAll<T>(selector)].find((el) => el.textContent?.trim() === text);
  if (!found) throw new Error(`no ${selector} reads "${text}"`);
  return found;
}
