import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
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
    expect(await api.updateNote(4, 'T', 'C')).toEqual({ kind: 'saved', note: answer.note });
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
    expect(await api.setNoteImage(1, 3)).toBeNull();
    expect(await api.deleteNote(1)).toBe(false);
    expect(toastList().map((t) => t.message)).toEqual([
      "Couldn't load notes.",
      'Too many notes.',
      "Couldn't update note image.",
      "Couldn't delete note.",
    ]);
  });

  it('answers a failed save with its reason for the editor to show, without a toast', async () => {
    const refuse = (message: string, status: number) => () => Promise.reject(new ApiError(message, status));
    const unreachable = createNotes({
      get: vi.fn(),
      post: vi.fn(),
      delete: vi.fn(),
      put: refuse('Cannot reach Kavro server.', 0),
    });
    expect(await unreachable.updateNote(1, 'T', 'C')).toEqual({ kind: 'failed', reason: 'Cannot reach Kavro server.' });
    const noNote = createNotes({ get: vi.fn(), post: vi.fn(), delete: vi.fn(), put: async () => ({}) });
    expect(await noNote.updateNote(1, 'T', 'C')).toEqual({ kind: 'failed', reason: "Couldn't update note." });
    expect(toastList()).toEqual([]);
  });

  it('tells a note the service no longer has (404) apart, and deleting it again succeeds', async () => {
    const missing = () => Promise.reject(new ApiError('Note not found.', 404));
    const api = createNotes({ get: vi.fn(), post: vi.fn(), put: missing, delete: missing });
    expect(await api.updateNote(1, 'T', 'C')).toEqual({ kind: 'gone' });
    expect(await api.setNoteImage(1, null)).toBe('gone');
    expect(await api.deleteNote(1)).toBe(true);
    expect(toastList()).toEqual([]);
  });
});
