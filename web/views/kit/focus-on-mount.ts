// Gives an element the focus once it is in the page; a text field also gets its text selected.
export function focusOnMount(node: HTMLElement, select = false): void {
  node.focus();
  if (select && (node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement)) node.select();
}
