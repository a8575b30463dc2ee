// The name shown for a user: the signed-in user's private nickname for them comes first.
import { derived } from 'svelte/store';
import { friends } from '$core/stores';
import type { FriendRow } from '$core/records';

export type NicknameMap = Readonly<Record<number, string>>;

export function nicknamesOf(rows: readonly Pick<FriendRow, 'id' | 'nickname'>[]): NicknameMap {
  const map: Record<number, string> = {};
  for (const row of rows) {
    if (typeof row.nickname === 'string' && row.nickname !== '') map[Number(row.id)] = row.nickname;
  }
  return map;
}

// Follows `friends`, which the friends service keeps current (including nickname pushes).
export const friendNicknames = derived(friends, nicknamesOf);

export interface NamedRecord {
  id?: number | string | null;
  nickname?: string | null;
  display_name?: string | null;
  username?: string | null;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function resolveDisplayName(
  nicknames: NicknameMap,
  record: NamedRecord | null | undefined,
  fallback = '',
): string {
  if (!record) return fallback;
  if (nonEmpty(record.nickname)) return record.nickname;
  const id = record.id === null || record.id === undefined || record.id === '' ? NaN : Number(record.id);
  if (Number.isFinite(id) && nonEmpty(nicknames[id])) return nicknames[id];
  if (nonEmpty(record.display_name)) return record.display_name;
  if (nonEmpty(record.username)) return record.username;
  return fallback;
}
