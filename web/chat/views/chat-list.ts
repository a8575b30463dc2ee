// The rules of a chat view's message list: which rows open a new author group, and what the
// list's scroll position means for following new messages and paging older ones in.
import type { ChannelMessage, Message } from '$core/records';

// A message more than this long after the previous one starts a new group, even from the
// same author.
export const groupWindowMs = 300_000;
// Closer than this to the bottom, the list follows new messages.
export const stickToBottomPx = 80;
// Closer than this to the top, the list asks for an older page.
export const pageOlderPx = 60;

export type AuthorKey<T extends Message> = (message: T) => string;

export const senderKey: AuthorKey<Message> = (m) => `u:${m.sender_id}`;

// A webhook posts under whatever sender id its creator has; it is its own author.
export const channelAuthorKey: AuthorKey<ChannelMessage> = (m) =>
  m.webhook_id !== null && m.webhook_id !== undefined ? `wh:${m.webhook_id}` : `u:${m.sender_id}`;

export function shouldShowHeader<T extends Message>(
  list: readonly T[],
  index: number,
  authorOf: AuthorKey<T> = senderKey as AuthorKey<T>,
): boolean {
  const previous = list[index - 1];
  const current = list[index];
  if (!previous || !current) return true;
  if (authorOf(previous) !== authorOf(current)) return true;
  return Date.parse(current.created_at) - Date.parse(previous.created_at) > groupWindowMs;
}

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export function isNearBottom(m: ScrollMetrics): boolean {
  return m.scrollHeight - m.scrollTop - m.clientHeight < stickToBottomPx;
}

export function isNearTop(m: ScrollMetrics): boolean {
  return m.scrollTop < pageOlderPx;
}

// A list that does not fill its view can never be scrolled to its top, so it pages by itself.
export function fillsView(m: ScrollMetrics): boolean {
  return m.scrollHeight > m.clientHeight;
}

export interface Span {
  top: number;
  bottom: number;
}

// How far to scroll the list so that `box` (a message being edited) is inside `view`: its top
// first when it is taller than the view. 0 when it already is.
export function shiftToShow(view: Span, box: Span): number {
  if (box.top < view.top) return box.top - view.top;
  if (box.bottom > view.bottom) return Math.min(box.bottom - view.bottom, box.top - view.top);
  return 0;
}
