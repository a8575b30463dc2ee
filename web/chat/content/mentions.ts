// Mentions in a message's text, and the composer's side of them: which word after an "@" is
// being typed, and which users to suggest for it.
import type { ContentSegment, TextSegment } from './message-content';

export type MentionSegment = Extract<ContentSegment, { type: 'mention' }>;

export interface MentionUser {
  id: number;
  displayName: string;
}

// Lower-case user name to the user it names.
export type MentionLookup = ReadonlyMap<string, MentionUser>;

export interface MentionCandidate {
  id: number;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
  special?: 'everyone' | 'here';
}

export interface MentionQuery {
  query: string;
  start: number;
  end: number;
}

export const defaultMentionLimit = 8;

// Runs of letters, digits and "_" joined by single dots; never ends in a dot. No boundary is
// needed before the "@".
const MENTION = /@([A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)*)/g;
const QUERY_CHAR = /[A-Za-z0-9_.]/;

function specialOf(name: string): 'everyone' | 'here' | null {
  return name === 'everyone' || name === 'here' ? name : null;
}

// A name the lookup does not hold stays part of the surrounding text; a dotted name is never
// shortened to a known first part.
export function splitMentions(
  text: string,
  lookup: MentionLookup,
  viewerId: number | null,
): (TextSegment | MentionSegment)[] {
  const segments: (TextSegment | MentionSegment)[] = [];
  let pendingFrom = 0;
  for (const match of text.matchAll(MENTION)) {
    const name = match[1].toLowerCase();
    const special = specialOf(name);
    const found = special ? null : lookup.get(name);
    if (!special && !found) continue;
    if (match.index > pendingFrom) segments.push({ type: 'text', value: text.slice(pendingFrom, match.index) });
    segments.push({
      type: 'mention',
      raw: match[0],
      label: special ?? found!.displayName,
      userId: found ? found.id : null,
      special,
      isMe: special !== null || found?.id === viewerId,
    });
    pendingFrom = match.index + match[0].length;
  }
  if (pendingFrom < text.length) segments.push({ type: 'text', value: text.slice(pendingFrom) });
  return segments;
}

export function mentionQueryAt(text: string, cursor: number): MentionQuery | null {
  const end = Math.max(0, Math.min(cursor, text.length));
  for (let i = end - 1; i >= 0; i--) {
    const c = text[i];
    if (c === '@') {
      if (i > 0 && !/\s/.test(text[i - 1])) return null;
      return { query: text.slice(i + 1, end), start: i, end };
    }
    if (!QUERY_CHAR.test(c)) return null;
  }
  return null;
}

// Prefix matches first, then substring matches; equal scores keep the input order.
export function rankMentionCandidates<T extends MentionCandidate>(
  candidates: readonly T[],
  query: string,
  limit = defaultMentionLimit,
): T[] {
  const q = query.toLowerCase();
  const scored: { candidate: T; score: number }[] = [];
  for (const candidate of candidates) {
    const username = candidate.username.toLowerCase();
    const displayName = (candidate.display_name ?? '').toLowerCase();
    const key = candidate.special ?? username;
    let score = 0;
    if (q) {
      if (key.startsWith(q) || username.startsWith(q) || displayName.startsWith(q)) score = 2;
      else if (username.includes(q) || displayName.includes(q)) score = 1;
      else continue;
    }
    scored.push({ candidate, score });
  }
  return scored
    .sort((a, b) => b.score - a.score)
    .slice(0, limit)
    .map((s) => s.candidate);
}
