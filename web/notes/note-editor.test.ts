import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createNoteDrafts, type NoteDrafts } from './note-drafts';
import { createNoteEditor, filterNotes, notePreview, noteStatus, type NoteEditor } from './note-editor';
import type { Note, NotesApi, NoteSave } from './notes';

const note = (id: number, title = `Note ${id}`, content = ''): Note => ({ id, title, content, image_media_id: null });

// A service whose updates wait until the test lets them finish, one by one: stored, refused
// (unreachable), or answered as the service answers for a note deleted elsewhere (404).
type Outcome = 'stored' | 'refused' | 'gone';
function fakeService(initial: Note[]) {
  const stored = new Map(initial.map((n) => [n.id, n]));
  const updates: { id: number; title: string; content: string; finish: (outcome?: Outcome) => void }[] = [];
  const uploads: File[] = [];
  const api: NotesApi = {
    listNotes: async () => [...stored.values()],
    createNote: async (title, content) => {
      const created = note(100 + stored.size, title, content);
      stored.set(created.id, created);
      return created;
    },
    updateNote: (id, title, content) =>
      new Promise<NoteSave>((resolve) =>
        updates.push({
          id,
          title,
          content,
          finish: (outcome = 'stored') => {
            if (outcome === 'refused') return resolve({ kind: 'failed', reason: 'Cannot reach Kavro server.' });
            if (outcome === 'gone' || !stored.has(id)) return resolve({ kind: 'gone' });
            const saved = { ...(stored.get(id) as Note), title, content };
            stored.set(id, saved);
            resolve({ kind: 'saved', note: saved });
          },
        }),
      ),
    setNoteImage: async (id, mediaId) => {
      const saved = { ...(stored.get(id) as Note), image_media_id: mediaId };
      stored.set(id, saved);
      return saved;
    },
    deleteNote: async (id) => stored.delete(id),
  };
  return { api, stored, updates, uploads };
}

let service: ReturnType<typeof fakeService>;
let editor: NoteEditor;
let failures: string[];
let gone: number;
let storage: Storage;
let drafts: NoteDrafts;

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, value),
  };
}

function openEditor(): NoteEditor {
  return createNoteEditor({
    api: service.api,
    uploadMedia: async (file) => {
      service.uploads.push(file);
      return { mediaId: 9 };
    },
    newNoteTitle: () => 'New note',
    reportFailure: (text) => failures.push(text),
    noteGone: () => (gone += 1),
    drafts,
  });
}

const type = (text: string): void => {
  editor.content.set(text);
  editor.edited();
};

beforeEach(async () => {
  vi.useFakeTimers();
  service = fakeService([note(1, 'Groceries', 'milk'), note(2, 'Ideas', '')]);
  failures = [];
  gone = 0;
  storage = memoryStorage();
  drafts = createNoteDrafts(() => storage, 7);
  editor = openEditor();
  await editor.open();
});

afterEach(() => vi.useRealTimers());

describe('automatic saving', () => {
  it('opens on the first note; steady typing for two seconds sends one save, 700 ms after the last key', async () => {
    expect(get(editor.currentId)).toBe(1);
    for (let ms = 0; ms < 2_000; ms += 200) {
      type(`milk ${ms}`);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(service.updates).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(service.updates.map((u) => u.content)).toEqual(['milk 1800']);
  });

  it('an edit made during a running save is saved after it, and the note ends saved', async () => {
    type('milk and eggs');
    await vi.advanceTimersByTimeAsync(700);
    type('milk, eggs and bread');
    await vi.advanceTimersByTimeAsync(700);
    expect(service.updates).toHaveLength(1);
    service.updates[0].finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(editor.unsaved)).toBe(true);
    expect(service.updates).toHaveLength(2);
    service.updates[1].finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.stored.get(1)?.content).toBe('milk, eggs and bread');
    expect(noteStatus(false, get(editor.saving), get(editor.unsaved))).toBe('saved');
  });

  it('switching to another note 300 ms after an edit saves the first at once', async () => {
    type('oat milk');
    await vi.advanceTimersByTimeAsync(300);
    const switching = editor.select(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(service.updates.map((u) => [u.id, u.content])).toEqual([[1, 'oat milk']]);
    service.updates[0].finish();
    expect(await switching).toBe(true);
    expect(get(editor.currentId)).toBe(2);
    expect(get(editor.title)).toBe('Ideas');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(service.updates).toHaveLength(1);
  });

  it('closing right after typing stores the text; a failed final save keeps the panel open', async () => {
    type('for the trip');
    const closing = editor.close();
    await vi.advanceTimersByTimeAsync(0);
    service.updates[0].finish('refused');
    expect(await closing).toBe(false);
    expect(get(editor.content)).toBe('for the trip');
    const again = editor.close();
    await vi.advanceTimersByTimeAsync(0);
    service.updates[1].finish();
    expect(await again).toBe(true);
    expect(service.stored.get(1)?.content).toBe('for the trip');
  });

  it('a note whose save failed is not left', async () => {
    type('draft');
    const switching = editor.select(2);
    await vi.advanceTimersByTimeAsync(0);
    service.updates[0].finish('refused');
    expect(await switching).toBe(false);
    expect(get(editor.currentId)).toBe(1);
  });
});

describe('a save that fails', () => {
  // Closing while the service cannot be reached: the save fails and the close waits.
  async function closeRefused(): Promise<string[]> {
    const closed: string[] = [];
    type('written offline');
    const closing = editor.close(() => void closed.push('closed'));
    await vi.advanceTimersByTimeAsync(0);
    service.updates.at(-1)?.finish('refused');
    expect(await closing).toBe(false);
    expect(get(editor.saveFailure)).toBe('Cannot reach Kavro server.');
    expect(get(editor.leaveWaiting)).toBe(true);
    expect(drafts.read(1)).toEqual({ title: 'Groceries', content: 'written offline' });
    return closed;
  }

  it('keep editing stays on the note with its text; the next close tries again', async () => {
    const closed = await closeRefused();
    editor.keepEditing();
    expect([get(editor.saveFailure), get(editor.leaveWaiting), get(editor.unsaved)]).toEqual([null, false, true]);
    expect(get(editor.content)).toBe('written offline');
    const closing = editor.close(() => void closed.push('closed again'));
    await vi.advanceTimersByTimeAsync(0);
    service.updates.at(-1)?.finish();
    expect(await closing).toBe(true);
    expect(closed).toEqual(['closed again']);
    expect(drafts.read(1)).toBeNull();
  });

  it('retry stores the text and finishes the close; a retry that fails again keeps waiting', async () => {
    const closed = await closeRefused();
    const first = editor.retry();
    await vi.advanceTimersByTimeAsync(0);
    service.updates.at(-1)?.finish('refused');
    await first;
    expect([closed, get(editor.leaveWaiting)]).toEqual([[], true]);
    const second = editor.retry();
    await vi.advanceTimersByTimeAsync(0);
    service.updates.at(-1)?.finish();
    await second;
    expect(closed).toEqual(['closed']);
    expect(service.stored.get(1)?.content).toBe('written offline');
    expect([get(editor.saveFailure), get(editor.unsaved), drafts.read(1)]).toEqual([null, false, null]);
  });

  it('discard puts back what the service holds and finishes the close without a request', async () => {
    const closed = await closeRefused();
    const sent = service.updates.length;
    await editor.discard();
    expect(closed).toEqual(['closed']);
    expect([get(editor.content), get(editor.unsaved), drafts.read(1)]).toEqual(['milk', false, null]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(service.updates).toHaveLength(sent);
  });

  it('an autosave that fails says so without any leave waiting', async () => {
    type('eggs');
    await vi.advanceTimersByTimeAsync(700);
    service.updates[0].finish('refused');
    await vi.advanceTimersByTimeAsync(0);
    expect([get(editor.saveFailure), get(editor.leaveWaiting)]).toEqual(['Cannot reach Kavro server.', false]);
    type('eggs and ham');
    await vi.advanceTimersByTimeAsync(700);
    service.updates[1].finish();
    await vi.advanceTimersByTimeAsync(0);
    expect([get(editor.saveFailure), get(editor.unsaved)]).toEqual([null, false]);
  });
});

describe('a note deleted elsewhere', () => {
  it('is closed with a notice when its save finds it gone, and the close goes on', async () => {
    service.stored.delete(1);
    type('too late');
    let closed = false;
    const closing = editor.close(() => void (closed = true));
    await vi.advanceTimersByTimeAsync(0);
    service.updates[0].finish();
    expect(await closing).toBe(true);
    expect([closed, gone]).toEqual([true, 1]);
    expect(get(editor.list).map((n) => n.id)).toEqual([2]);
    expect(get(editor.currentId)).toBe(2);
    expect(drafts.read(1)).toBeNull();
  });
});

describe('text kept in this browser', () => {
  it('the panel taken away keeps the typed text and sends it; a failed send leaves it for the next opening', async () => {
    type('typed just before');
    editor.dispose();
    expect(drafts.read(1)).toEqual({ title: 'Groceries', content: 'typed just before' });
    await vi.advanceTimersByTimeAsync(0);
    expect(service.updates.map((u) => u.content)).toEqual(['typed just before']);
    service.updates[0].finish('refused');
    await vi.advanceTimersByTimeAsync(0);

    const next = openEditor();
    await next.open();
    expect([get(next.content), get(next.unsaved)]).toEqual(['typed just before', true]);
    await vi.advanceTimersByTimeAsync(700);
    service.updates[1].finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.stored.get(1)?.content).toBe('typed just before');
    expect([get(next.unsaved), drafts.read(1)]).toEqual([false, null]);
  });

  it('keeps drafts apart per account and drops those of notes that are no longer listed', async () => {
    drafts.write(1, { title: 'Groceries', content: 'mine' });
    drafts.write(55, { title: 'Old', content: 'deleted meanwhile' });
    expect(createNoteDrafts(() => storage, 8).read(1)).toBeNull();
    await openEditor().open();
    expect([drafts.read(1), drafts.read(55)]).toEqual([{ title: 'Groceries', content: 'mine' }, null]);
  });
});

describe('creating, deleting and the picture', () => {
  it('a new note goes on top and becomes current', async () => {
    await editor.create();
    expect(get(editor.list).map((n) => n.title)).toEqual(['New note', 'Groceries', 'Ideas']);
    expect(get(editor.title)).toBe('New note');
  });

  it('deleting the current note shows the first remaining one; deleting the last leaves none', async () => {
    type('unsaved words');
    await editor.remove(1);
    expect(get(editor.currentId)).toBe(2);
    expect(get(editor.unsaved)).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(service.updates).toHaveLength(0);
    await editor.remove(2);
    expect(get(editor.currentId)).toBeNull();
    expect(get(editor.list)).toEqual([]);
  });

  it('uploads an image and sets it; a PDF is refused and nothing is uploaded', async () => {
    await editor.setPicture(new File(['%PDF'], 'a.pdf', { type: 'application/pdf' }));
    expect(service.uploads).toEqual([]);
    expect(failures).toEqual(['']);
    await editor.setPicture(new File(['png'], 'a.png', { type: 'image/png' }));
    expect(get(editor.list)[0].image_media_id).toBe(9);
    await editor.removePicture();
    expect(get(editor.list)[0].image_media_id).toBeNull();
  });
});

describe('list view', () => {
  const notes = [note(1, 'Groceries', '  milk  '), note(2, '', 'Call MOM tomorrow')];
  it.each([
    ['spaces only', '   ', [1, 2]],
    ['a title in other case', 'GROC', [1]],
    ['content', 'mom', [2]],
    ['with its spaces', 'mom t', [2]],
    ['nothing matching', 'zzz', []],
  ])('a search of %s shows %j', (_name, search, ids) => {
    expect(filterNotes(notes, search).map((n) => n.id)).toEqual(ids);
  });

  it('previews the first 80 characters of the trimmed content', () => {
    expect(notePreview(notes[0])).toBe('milk');
    expect(notePreview(note(3, 't', ` ${'x'.repeat(100)}`))).toBe('x'.repeat(80));
    expect(notePreview(note(4))).toBe('');
  });
});
