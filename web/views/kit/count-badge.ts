// The text of a count badge (unread messages, pending requests): large counts stay short.
export function countBadgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}
