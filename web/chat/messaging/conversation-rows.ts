// Pure operations on the conversation list: which row is whose, moving a row first, and taking
// the service's list without losing what pushes changed while it was asked for.
import { isRecord } from '$core/api/payload';
import type { Conversation } from '$core/records';

export const isDmRow =
  (partnerId: number) =>
  (row: Conversation): boolean =>
    row.type === 'dm' && row.other_user_id === partnerId;

export const isGroupRow =
  (groupId: number) =>
  (row: Conversation): boolean =>
    row.type === 'group' && row.id === groupId;

export function isConversation(row: unknown): row is Conversation {
  return isRecord(row) && (row.type === 'dm' || row.type === 'group');
}

const sameRow = (a: Conversation, b: Conversation): boolean =>
  a.type === 'dm' ? isDmRow(a.other_user_id)(b) : isGroupRow(a.id)(b);

// The row with its new message time, put first; the rest keeps its order. No row, no change.
export function touchRow(
  rows: readonly Conversation[],
  match: (row: Conversation) => boolean,
  time: string,
): Conversation[] {
  const index = rows.findIndex(match);
  if (index < 0) return rows as Conversation[];
  return [{ ...rows[index], last_message_at: time }, ...rows.filter((_, i) => i !== index)];
}

function isLater(a: string | null, b: string | null): boolean {
  const ta = a === null ? NaN : Date.parse(a);
  const tb = b === null ? NaN : Date.parse(b);
  return Number.isFinite(ta) && (!Number.isFinite(tb) || ta > tb);
}

// The service's list, except that rows a push moved forward while the request was out keep
// their newer time and stay in front.
export function keepNewerTimes(fresh: readonly Conversation[], current: readonly Conversation[]): Conversation[] {
  const moved: Conversation[] = [];
  const rest: Conversation[] = [];
  for (const row of fresh) {
    const mine = current.find((c) => sameRow(row, c));
    if (mine && isLater(mine.last_message_at, row.last_message_at)) {
      moved.push({ ...row, last_message_at: mine.last_message_at });
    } else {
      rest.push(row);
    }
  }
  moved.sort((a, b) => Date.parse(b.last_message_at ?? '') - Date.parse(a.last_message_at ?? ''));
  return [...moved, ...rest];
}
