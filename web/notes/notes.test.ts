import { get } from 'svelte/store';
import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '$core/api/rest-client';
import { toasts } from '$core/stores';
import { createNotes } from './notes';

const toastList = () => get(toasts).map(({ kind, message }) => ({ kind, message }));
afterEach(() => toasts.clear());

describe('notes over REST', () => {
  it('sends each request to its path and reads the answered note', async () => {
    const calls: unknown[][] = [];
    const answer = { note: { id: 4, title: 'T', content: 'C', image_media_id: 7 } };
    const api = createNotes({
      get: async (...a) => (calls.push(['GET', ...a]), { notes: [answer.note, { bad: true }] }),
      post: async (...a) => (calls.push(['POST', ...a]), answer),
      put: async (...a) => (calls.push(['PUT', ...a]), answer),
      delete: async (...a) => (calls.push(['DELETE', ...a]), {}),
    });
    expect(await api.listNotes()).toEqual([answer.note]);
    expect(await api.createNote('T', '')).toEqual(answer.note);
    expect(await api.updateNote(4, 'T', 'C')).toEqual(answer.note);
    expect(await api.setNoteImage(4, null)).toEqual(answer.note);
    expect(await api.deleteNote(4)).toBe(true);
    expect(calls).toEqual([
      ['GET', '/api/notes'],
      ['POST', '/api/notes', { title: 'T', content: '' }],
      ['PUT', '/api/notes/4', { title: 'T', content: 'C' }],
      ['PUT', '/api/notes/4/image', { imageMediaId: null }],
      ['DELETE', '/api/notes/4'],
    ]);
  });

  it('reports each failure with the service text, else its fallback, and answers the failure value', async () => {
    const refuse = (message: string) => () => Promise.reject(new ApiError(message, message ? 400 : 0));
    const api = createNotes({ get: refuse(''), post: refuse('Too many notes.'), put: refuse(''), delete: refuse('') });
    expect(await api.listNotes()).toEqual([]);
    expect(await api.createNote('T', '')).toBeNull();
    expect(await api.updateNote(1, '', '')).toBeNull();
    expect(await api.setNoteImage(1, 3)).toBeNull();
    expect(await api.deleteNote(1)).toBe(false);
    expect(toastList().map((t) => t.message)).toEqual([
      "Couldn't load notes.",
      'Too many notes.',
      "Couldn't update note.",
      "Couldn't update note image.",
      "Couldn't delete note.",
    ]);
  });
});
