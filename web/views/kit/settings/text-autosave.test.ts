import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collect } from '$core/testing/collect';
import { createTextAutosave, type TextAutosave } from './text-autosave';

let saves: string[];
let answer: (name: string) => Promise<boolean>;
let autosave: TextAutosave;

const type = (text: string): void => {
  autosave.field.set(text);
  autosave.typed();
};

beforeEach(() => {
  vi.useFakeTimers();
  saves = [];
  answer = async () => true;
  autosave = createTextAutosave('Trip', (name) => {
    saves.push(name);
    return answer(name);
  });
});

afterEach(() => vi.useRealTimers());

describe('saving', () => {
  it('saves once, 700 ms after the last keystroke, then shows saved until 1,800 ms later', async () => {
    const states = collect(autosave.status);
    type('Tri');
    await vi.advanceTimersByTimeAsync(500);
    type(' Trip 2 ');
    await vi.advanceTimersByTimeAsync(699);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual(['Trip 2']);
    await vi.advanceTimersByTimeAsync(1_799);
    expect(states).toEqual(['idle', 'saving', 'saved']);
    await vi.advanceTimersByTimeAsync(1);
    expect(states).toEqual(['idle', 'saving', 'saved', 'idle']);
  });

  it('leaving the field saves at once when an edit waits, and only then', async () => {
    autosave.left();
    type('Beach');
    autosave.left();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual(['Beach']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves).toEqual(['Beach']);
  });

  it.each([
    ['the same name again', ' Trip '],
    ['an empty name', '   '],
  ])('sends nothing for %s', async (_case, text) => {
    type(text);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves).toEqual([]);
    expect(get(autosave.status)).toBe('idle');
  });

  it.each([
    ['refused', async () => false],
    ['thrown', async () => Promise.reject(new Error('lost'))],
  ])('a %s save shows the error and keeps the old name as the saved one', async (_case, fails) => {
    answer = fails;
    type('Beach');
    await vi.advanceTimersByTimeAsync(700);
    expect(get(autosave.status)).toBe('error');
    answer = async () => true;
    autosave.typed();
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual(['Beach', 'Beach']);
    expect(get(autosave.status)).toBe('saved');
  });

  it('a pending edit is saved when the field goes away', async () => {
    type('Beach');
    autosave.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toEqual(['Beach']);
  });
});

describe('a rename from elsewhere', () => {
  it('shows in an untouched field and becomes the saved name', async () => {
    autosave.follow('Camp');
    expect(get(autosave.field)).toBe('Camp');
    type('Trip');
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual(['Trip']);
  });

  it('keeps unsaved typing', async () => {
    type('Beach');
    autosave.follow('Camp');
    expect(get(autosave.field)).toBe('Beach');
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual(['Beach']);
  });

  it('is ignored while a save runs', async () => {
    let finish: (ok: boolean) => void = () => {};
    answer = () => new Promise((resolve) => (finish = resolve));
    type('Beach');
    await vi.advanceTimersByTimeAsync(700);
    autosave.follow('Camp');
    finish(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(get(autosave.field)).toBe('Beach');
    type('Beach');
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual(['Beach']);
  });
});
