// Moves an element to the end of the page body, so that a fixed popup is placed against the
// window even inside a transformed or clipping ancestor.
export function portal(node: HTMLElement): { destroy(): void } {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}
