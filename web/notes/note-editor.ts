// The notes panel's state while it is open: the list, the note being edited and its automatic
// saving. No edit is lost: saves of a note never overlap, an edit made during a save is saved
// after it, and leaving a note or closing the panel waits until its edits are stored (a failed
// save keeps the note open, with its text, for another try).
import { get, readonly, writable } from 'svelte/store';
import { failureText } from '$core/report-error';
import type { Note, NotesApi } from './notes';

export const NOTE_SAVE_DELAY_MS = 700;
const PREVIEW_LENGTH = 80;

export type NoteStatus = 'saving' | 'unsaved' | 'saved';

export function notePreview(note: Note): string {
  return note.content.trim().slice(0, PREVIEW_LENGTH);
}

// Only a search with something besides spaces filters; the text is compared as typed.
export function filterNotes(list: readonly Note[], search: string): readonly Note[] {
  if (search.trim() === '') return list;
  const needle = search.toLowerCase();
  return list.filter((n) => n.title.toLowerCase().includes(needle) || n.content.toLowerCase().includes(needle));
}

export interface NoteEditorDeps {
  api: NotesApi;
  uploadMedia: (file: File) => Promise<{ mediaId: number }>;
  newNoteTitle: () => string;
  // A failure of a picture operation without its own toast.
  reportFailure: (text: string) => void;
  delayMs?: number;
}

export function createNoteEditor(deps: NoteEditorDeps) {
  const delayMs = deps.delayMs ?? NOTE_SAVE_DELAY_MS;
  const list = writable<Note[]>([]);
  const loading = writable(true);
  const currentId = writable<number | null>(null);
  const title = writable('');
  const content = writable('');
  const saving = writable(false);
  const unsaved = writable(false);
  const pictureBusy = writable(false);

  let timer: ReturnType<typeof setTimeout> | undefined;
  let running: Promise<void> | null = null;
  let edits = 0;
  let again = false;

  const replaceNote = (note: Note): void =>
    list.update((rows) => (rows.some((n) => n.id === note.id) ? rows.map((n) => (n.id === note.id ? note : n)) : rows));

  function show(note: Note | null): void {
    clearTimeout(timer);
    timer = undefined;
    currentId.set(note?.id ?? null);
    title.set(note?.title ?? '');
    content.set(note?.content ?? '');
    unsaved.set(false);
  }

  async function runSave(): Promise<void> {
    const id = get(currentId);
    if (id === null) return;
    const sentEdits = edits;
    saving.set(true);
    const stored = await deps.api.updateNote(id, get(title), get(content));
    saving.set(false);
    if (stored) {
      replaceNote(stored);
      if (edits === sentEdits && get(currentId) === id) unsaved.set(false);
    }
  }

  // One save at a time; a save asked for while one runs follows it.
  function save(): Promise<void> {
    if (running) {
      again = true;
      return running;
    }
    if (get(currentId) === null || !get(unsaved)) return Promise.resolve();
    running = runSave().finally(() => {
      running = null;
      if (again) {
        again = false;
        if (get(unsaved) && timer === undefined) void save();
      }
    });
    return running;
  }

  // Stores what waits; true when nothing is left unsaved.
  async function flush(): Promise<boolean> {
    clearTimeout(timer);
    timer = undefined;
    while (running) await running;
    if (get(unsaved)) await save();
    while (running) await running;
    return !get(unsaved);
  }

  return {
    list: readonly(list),
    loading: readonly(loading),
    currentId: readonly(currentId),
    title,
    content,
    saving: readonly(saving),
    unsaved: readonly(unsaved),
    pictureBusy: readonly(pictureBusy),

    async open(): Promise<void> {
      const loaded = await deps.api.listNotes();
      list.set(loaded);
      loading.set(false);
      show(loaded[0] ?? null);
    },

    // After each edit of the title or the content.
    edited(): void {
      edits += 1;
      unsaved.set(true);
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        void save();
      }, delayMs);
    },

    // False when the note being left could not be stored: it stays open.
    async select(id: number): Promise<boolean> {
      if (get(currentId) === id) return true;
      if (!(await flush())) return false;
      show(get(list).find((n) => n.id === id) ?? null);
      return true;
    },

    async create(): Promise<void> {
      if (!(await flush())) return;
      const note = await deps.api.createNote(deps.newNoteTitle(), '');
      if (!note) return;
      list.update((rows) => [note, ...rows.filter((n) => n.id !== note.id)]);
      show(note);
    },

    async remove(id: number): Promise<void> {
      if (!(await deps.api.deleteNote(id))) return;
      list.update((rows) => rows.filter((n) => n.id !== id));
      if (get(currentId) === id) show(get(list)[0] ?? null);
    },

    async setPicture(file: File): Promise<void> {
      const id = get(currentId);
      if (id === null) return;
      if (!file.type.startsWith('image/')) return deps.reportFailure('');
      pictureBusy.set(true);
      try {
        const { mediaId } = await deps.uploadMedia(file);
        const note = await deps.api.setNoteImage(id, mediaId);
        if (note) replaceNote(note);
      } catch (error) {
        deps.reportFailure(failureText(error));
      } finally {
        pictureBusy.set(false);
      }
    },

    async removePicture(): Promise<void> {
      const id = get(currentId);
      if (id === null) return;
      pictureBusy.set(true);
      try {
        const note = await deps.api.setNoteImage(id, null);
        if (note) replaceNote(note);
      } finally {
        pictureBusy.set(false);
      }
    },

    // True when the panel may close: its edits are stored.
    close: flush,
  };
}

export type NoteEditor = ReturnType<typeof createNoteEditor>;

export function noteStatus(pictureBusy: boolean, saving: boolean, unsaved: boolean): NoteStatus {
  if (pictureBusy || saving) return 'saving';
  return unsaved ? 'unsaved' : 'saved';
}
