// The signed-in user's notes at the chat service. A call reports its own failure as a danger
// toast (the service's text, else the fallback) and answers null, false or an empty list; a save
// answers what happened instead, for the editor to show beside the note. A note the service no
// longer has (deleted on another device) is "gone": deleting it again succeeds.
import { ApiError, rest } from '$core/api/rest-client';
import { isRecord, numberOf, textOrNull } from '$core/api/payload';
import { failureText, reportError } from '$core/report-error';
import { translate } from '../i18n';

export interface Note {
  id: number;
  title: string;
  content: string;
  image_media_id: number | null;
}

export const NOTE_TITLE_MAX = 200;

export function noteOf(value: unknown): Note | null {
  if (!isRecord(value)) return null;
  const id = numberOf(value.id);
  if (id === null) return null;
  return {
    id,
    title: textOrNull(value.title) ?? '',
    content: textOrNull(value.content) ?? '',
    image_media_id: numberOf(value.image_media_id),
  };
}

const noteIn = (answer: unknown): Note | null => (isRecord(answer) ? noteOf(answer.note) : null);

export const NOTE_GONE = 'gone';

const isGone = (error: unknown): boolean => error instanceof ApiError && error.status === 404;

export type NoteSave = { kind: 'saved'; note: Note } | { kind: 'gone' } | { kind: 'failed'; reason: string };

// The chat service's REST calls, as the notes use them.
export interface NotesTransport {
  get(path: string): Promise<unknown>;
  post(path: string, body: unknown): Promise<unknown>;
  put(path: string, body: unknown): Promise<unknown>;
  delete(path: string): Promise<unknown>;
}

export function createNotes(api: NotesTransport) {
  async function attempt<T>(run: () => Promise<T>, fallbackKey: string, failed: T): Promise<T> {
    try {
      return await run();
    } catch (error) {
      reportError(error, fallbackKey);
      return failed;
    }
  }

  return {
    listNotes: (): Promise<Note[]> =>
      attempt(
        async () => {
          const answer = await api.get('/api/notes');
          const list = isRecord(answer) && Array.isArray(answer.notes) ? answer.notes : [];
          return list.map(noteOf).filter((n): n is Note => n !== null);
        },
        'toasts.notesLoadFailed',
        [],
      ),
    createNote: (title: string, content: string): Promise<Note | null> =>
      attempt(async () => noteIn(await api.post('/api/notes', { title, content })), 'toasts.noteCreateFailed', null),
    async updateNote(id: number, title: string, content: string): Promise<NoteSave> {
      try {
        const note = noteIn(await api.put(`/api/notes/${id}`, { title, content }));
        return note ? { kind: 'saved', note } : { kind: 'failed', reason: translate('toasts.noteUpdateFailed') };
      } catch (error) {
        if (isGone(error)) return { kind: 'gone' };
        return { kind: 'failed', reason: failureText(error) || translate('toasts.noteUpdateFailed') };
      }
    },
    setNoteImage: (id: number, imageMediaId: number | null): Promise<Note | typeof NOTE_GONE | null> =>
      attempt(
        async () => {
          try {
            return noteIn(await api.put(`/api/notes/${id}/image`, { imageMediaId }));
          } catch (error) {
            if (isGone(error)) return NOTE_GONE;
            throw error;
          }
        },
        'toasts.noteImageUpdateFailed',
        null,
      ),
    deleteNote: (id: number): Promise<boolean> =>
      attempt(
        async () => {
          try {
            await api.delete(`/api/notes/${id}`);
          } catch (error) {
            if (!isGone(error)) throw error;
          }
          return true;
        },
        'toasts.noteDeleteFailed',
        false,
      ),
  };
}

export type NotesApi = ReturnType<typeof createNotes>;

export const notes: NotesApi = createNotes(rest);
