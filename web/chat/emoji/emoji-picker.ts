// The emoji picker's view model: which categories a search keeps, and which section the scroll
// position is in.
import type { EmojiCategory } from './emoji-table';

// A category stays when its id or its text key (not the translated label) contains the query;
// there is no search by emoji name. A blank query, or one that keeps nothing, shows them all.
export function shownCategories(query: string, categories: readonly EmojiCategory[]): readonly EmojiCategory[] {
  const q = query.trim().toLowerCase();
  if (!q) return categories;
  const kept = categories.filter((c) => c.id.includes(q) || c.labelKey.includes(q));
  return kept.length > 0 ? kept : categories;
}

// How far below the top a section may start and still count as the one being read.
const SECTION_SLACK = 12;

// The index of the last section whose top is at most the scroll position plus the slack; the
// first when none is. Tops are offsets within the scrolled content, in order.
export function activeSectionIndex(sectionTops: readonly number[], scrollTop: number): number {
  let active = 0;
  sectionTops.forEach((top, i) => {
    if (top <= scrollTop + SECTION_SLACK) active = i;
  });
  return active;
}
