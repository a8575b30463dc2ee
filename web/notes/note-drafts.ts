// What was typed into a note but not yet stored by the service, kept in this browser: a save
// that failed, or the panel taken away (the main view left, the page closed) with edits pending.
// The next opening of the notes by the same account takes them up again. One entry per note,
// under the account's own key, so another account signing in here never sees them.
export interface NoteDraft {
  title: string;
  content: string;
}

export interface NoteDrafts {
  read(noteId: number): NoteDraft | null;
  write(noteId: number, draft: NoteDraft): void;
  remove(noteId: number): void;
  // Drops the drafts of every note not in the list.
  keepOnly(noteIds: readonly number[]): void;
}

export const noteDraftsKey = (userId: number): string => `kavro.noteDrafts.${userId}`;

const isDraft = (value: unknown): value is NoteDraft =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as NoteDraft).title === 'string' &&
  typeof (value as NoteDraft).content === 'string';

// Storage that cannot be read or written keeps nothing; the editor works on without it.
export function createNoteDrafts(storage: () => Storage, userId: number): NoteDrafts {
  const key = noteDraftsKey(userId);

  function readAll(): Record<string, NoteDraft> {
    try {
      const parsed: unknown = JSON.parse(storage().getItem(key) ?? '{}');
      if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
      return Object.fromEntries(Object.entries(parsed).filter(([, draft]) => isDraft(draft)));
    } catch {
      return {};
    }
  }

  function writeAll(drafts: Record<string, NoteDraft>): void {
    try {
      if (Object.keys(drafts).length === 0) storage().removeItem(key);
      else storage().setItem(key, JSON.stringify(drafts));
    } catch {
      // Full or refused: the draft lasts as long as the panel.
    }
  }

  return {
    read: (noteId) => readAll()[noteId] ?? null,
    write(noteId, { title, content }) {
      writeAll({ ...readAll(), [noteId]: { title, content } });
    },
    remove(noteId) {
      const drafts = readAll();
      if (!(noteId in drafts)) return;
      delete drafts[noteId];
      writeAll(drafts);
    },
    keepOnly(noteIds) {
      const drafts = readAll();
      const kept = Object.fromEntries(Object.entries(drafts).filter(([id]) => noteIds.includes(Number(id))));
      if (Object.keys(kept).length !== Object.keys(drafts).length) writeAll(kept);
    },
  };
}
