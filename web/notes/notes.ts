// The signed-in user's notes at the chat service. Every call reports its own failure as a danger
// toast (the service's text, else the fallback) and answers null, false or an empty list.
import { rest } from '$core/api/rest-client';
import { isRecord, numberOf, textOrNull } from '$core/api/payload';
import { reportError } from '$core/report-error';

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
    updateNote: (id: number, title: string, content: string): Promise<Note | null> =>
      attempt(
        async () => noteIn(await api.put(`/api/notes/${id}`, { title, content })),
        'toasts.noteUpdateFailed',
        null,
      ),
    setNoteImage: (id: number, imageMediaId: number | null): Promise<Note | null> =>
      attempt(
        async () => noteIn(await api.put(`/api/notes/${id}/image`, { imageMediaId })),
        'toasts.noteImageUpdateFailed',
        null,
      ),
    deleteNote: (id: number): Promise<boolean> =>
      attempt(
        async () => {
          await api.delete(`/api/notes/${id}`);
          return true;
        },
        'toasts.noteDeleteFailed',
        false,
      ),
  };
}

export type NotesApi = ReturnType<typeof createNotes>;

export const notes: NotesApi = createNotes(rest);
