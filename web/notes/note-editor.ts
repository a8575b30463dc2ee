// The notes panel's state while it is open: the list, the note being edited and its automatic
// saving. No edit is lost: saves of a note never overlap, an edit made during a save is saved
// after it, and leaving a note or closing the panel first stores its edits. A save that fails
// says so and the leave waits for the user's choice: keep editing, retry, or discard the edits.
// A note the service no longer has is closed with a notice. Unsaved text is also kept in this
// browser (`NoteDrafts`) when a save fails or the panel goes away, and comes back next time.
import { get, readonly, writable } from 'svelte/store';
import { failureText } from '$core/report-error';
import type { NoteDrafts } from './note-drafts';
import { NOTE_GONE, type Note, type NotesApi } from './notes';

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
  // A note was closed because the service no longer has it.
  noteGone: () => void;
  drafts: NoteDrafts;
  delayMs?: number;
}

type Then = () => void | Promise<void>;

export function createNoteEditor(deps: NoteEditorDeps) {
  const { api, drafts } = deps;
  const delayMs = deps.delayMs ?? NOTE_SAVE_DELAY_MS;
  const list = writable<Note[]>([]);
  const loading = writable(true);
  const currentId = writable<number | null>(null);
  const title = writable('');
  const content = writable('');
  const saving = writable(false);
  const unsaved = writable(false);
  const pictureBusy = writable(false);
  // Why the last save of the current note failed, until the user chooses or a save succeeds.
  const saveFailure = writable<string | null>(null);
  // A leave (closing, another note, a new note) waits for that choice.
  const leaveWaiting = writable(false);

  let timer: ReturnType<typeof setTimeout> | undefined;
  let running: Promise<void> | null = null;
  let edits = 0;
  let again = false;
  let pendingLeave: Then | null = null;

  const replaceNote = (note: Note): void =>
    list.update((rows) => (rows.some((n) => n.id === note.id) ? rows.map((n) => (n.id === note.id ? note : n)) : rows));

  function stopTimer(): void {
    clearTimeout(timer);
    timer = undefined;
  }

  function schedule(): void {
    stopTimer();
    timer = setTimeout(() => {
      timer = undefined;
      void save();
    }, delayMs);
  }

  function markEdited(): void {
    edits += 1;
    unsaved.set(true);
    schedule();
  }

  function settleLeave(): Then | null {
    const then = pendingLeave;
    pendingLeave = null;
    leaveWaiting.set(false);
    return then;
  }

  // A note with a draft from an earlier opening shows the draft, to be saved as any edit is.
  function show(note: Note | null): void {
    stopTimer();
    settleLeave();
    saveFailure.set(null);
    const draft = note ? drafts.read(note.id) : null;
    currentId.set(note?.id ?? null);
    title.set(draft?.title ?? note?.title ?? '');
    content.set(draft?.content ?? note?.content ?? '');
    unsaved.set(false);
    if (draft) markEdited();
  }

  function dropGone(id: number): void {
    list.update((rows) => rows.filter((n) => n.id !== id));
    drafts.remove(id);
    deps.noteGone();
    if (get(currentId) === id) show(get(list)[0] ?? null);
  }

  function keepUnsaved(): void {
    const id = get(currentId);
    if (id !== null && get(unsaved)) drafts.write(id, { title: get(title), content: get(content) });
  }

  async function runSave(): Promise<void> {
    const id = get(currentId);
    if (id === null) return;
    const sentEdits = edits;
    saving.set(true);
    const result = await api.updateNote(id, get(title), get(content));
    saving.set(false);
    if (result.kind === 'gone') return dropGone(id);
    if (result.kind === 'saved') replaceNote(result.note);
    if (get(currentId) !== id) return;
    if (result.kind === 'failed') {
      saveFailure.set(result.reason);
      keepUnsaved();
    } else if (edits === sentEdits) {
      unsaved.set(false);
      saveFailure.set(null);
      drafts.remove(id);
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
    stopTimer();
    while (running) await running;
    if (get(unsaved)) await save();
    while (running) await running;
    return !get(unsaved);
  }

  // Runs `then` once the current note's edits are stored; when they cannot be, it waits for the
  // user's choice and the answer is false.
  async function leave(then: Then): Promise<boolean> {
    if (!(await flush())) {
      pendingLeave = then;
      leaveWaiting.set(true);
      return false;
    }
    settleLeave();
    await then();
    return true;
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
    saveFailure: readonly(saveFailure),
    leaveWaiting: readonly(leaveWaiting),

    async open(): Promise<void> {
      const loaded = await api.listNotes();
      list.set(loaded);
      loading.set(false);
      if (loaded.length > 0) drafts.keepOnly(loaded.map((n) => n.id));
      show(loaded[0] ?? null);
    },

    // After each edit of the title or the content.
    edited: markEdited,

    // False when the note could not be stored: it stays open until the user chooses.
    select(id: number): Promise<boolean> {
      if (get(currentId) === id) return Promise.resolve(true);
      return leave(() => show(get(list).find((n) => n.id === id) ?? null));
    },

    create(): Promise<boolean> {
      return leave(async () => {
        const note = await api.createNote(deps.newNoteTitle(), '');
        if (!note) return;
        list.update((rows) => [note, ...rows.filter((n) => n.id !== note.id)]);
        show(note);
      });
    },

    // True when the panel may close (then `closed` has run): its edits are stored.
    close: (closed: Then = () => {}): Promise<boolean> => leave(closed),

    // The user's answers to a failed save.
    keepEditing(): void {
      settleLeave();
      saveFailure.set(null);
    },
    async retry(): Promise<void> {
      if (!(await flush())) return;
      saveFailure.set(null);
      await settleLeave()?.();
    },
    async discard(): Promise<void> {
      stopTimer();
      while (running) await running;
      const id = get(currentId);
      const stored = get(list).find((n) => n.id === id);
      if (id !== null) drafts.remove(id);
      edits += 1;
      title.set(stored?.title ?? '');
      content.set(stored?.content ?? '');
      unsaved.set(false);
      saveFailure.set(null);
      await settleLeave()?.();
    },

    async remove(id: number): Promise<void> {
      if (!(await api.deleteNote(id))) return;
      list.update((rows) => rows.filter((n) => n.id !== id));
      drafts.remove(id);
      if (get(currentId) === id) show(get(list)[0] ?? null);
    },

    async setPicture(file: File): Promise<void> {
      const id = get(currentId);
      if (id === null) return;
      if (!file.type.startsWith('image/')) return deps.reportFailure('');
      pictureBusy.set(true);
      try {
        const { mediaId } = await deps.uploadMedia(file);
        const note = await api.setNoteImage(id, mediaId);
        if (note === NOTE_GONE) dropGone(id);
        else if (note) replaceNote(note);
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
        const note = await api.setNoteImage(id, null);
        if (note === NOTE_GONE) dropGone(id);
        else if (note) replaceNote(note);
      } finally {
        pictureBusy.set(false);
      }
    },

    // The page is going away: what was typed stays in this browser.
    keepUnsaved,

    // The panel went away without closing (the main view was left): what was typed is kept here
    // and sent once more; a save that succeeds forgets the kept copy.
    dispose(): void {
      stopTimer();
      keepUnsaved();
      void save();
    },
  };
}

export type NoteEditor = ReturnType<typeof createNoteEditor>;

export function noteStatus(pictureBusy: boolean, saving: boolean, unsaved: boolean): NoteStatus {
  if (pictureBusy || saving) return 'saving';
  return unsaved ? 'unsaved' : 'saved';
}
