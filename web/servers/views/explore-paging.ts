// How the directory's list grows: a page adds only servers not yet listed, and the next page is
// asked for once the list is scrolled near its end.

export const loadMoreWithinPx = 120;

export function appendPage<T extends { id: number }>(rows: readonly T[], page: readonly T[]): T[] {
  const listed = new Set(rows.map((r) => r.id));
  return [...rows, ...page.filter((r) => !listed.has(r.id))];
}

export function nearListEnd(list: Pick<HTMLElement, 'scrollHeight' | 'scrollTop' | 'clientHeight'>): boolean {
  return list.scrollHeight - list.scrollTop - list.clientHeight < loadMoreWithinPx;
}
