import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { collect } from '$core/testing/collect';
import { createFormAutosave, type FormAutosave, type FormValues } from './form-autosave';

type Profile = FormValues<'name' | 'about'>;

let saves: Profile[];
let answer: () => Promise<boolean>;
let form: FormAutosave<'name' | 'about'>;

const type = (field: 'name' | 'about', text: string): void => {
  form.fields[field].set(text);
  form.typed();
};

beforeEach(() => {
  vi.useFakeTimers();
  saves = [];
  answer = async () => true;
  form = createFormAutosave({ name: 'Ada', about: 'Hi' }, (values) => {
    saves.push(values);
    return answer();
  });
});

afterEach(() => vi.useRealTimers());

describe('saving both fields together', () => {
  it('an edit in either field restarts one timer; the save sends both trimmed texts', async () => {
    type('name', 'Ada L');
    await vi.advanceTimersByTimeAsync(600);
    type('about', '  Hello there ');
    await vi.advanceTimersByTimeAsync(699);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual([{ name: 'Ada L', about: 'Hello there' }]);
  });

  it('typing and leaving within the delay saves once, at once', async () => {
    type('name', 'Ada L');
    form.left();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(saves).toHaveLength(1);
  });

  it('sends nothing while both trimmed texts equal the saved ones; an emptied about is sent', async () => {
    type('name', '  Ada ');
    type('about', 'Hi ');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves).toEqual([]);
    type('about', '');
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual([{ name: 'Ada', about: '' }]);
  });

  it('a failed save shows the error and leaves the texts unsaved for the next try', async () => {
    const states = collect(form.status);
    answer = async () => false;
    type('name', 'Ada L');
    await vi.advanceTimersByTimeAsync(700);
    expect(states).toEqual(['idle', 'saving', 'error']);
    answer = async () => true;
    form.typed();
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
    expect(get(form.status)).toBe('saved');
  });

  it('saved goes back to idle 1,800 ms later unless another save started', async () => {
    const states = collect(form.status);
    type('name', 'Ada L');
    await vi.advanceTimersByTimeAsync(700);
    await vi.advanceTimersByTimeAsync(1_000);
    type('name', 'Ada Lo');
    await vi.advanceTimersByTimeAsync(700);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(states).toEqual(['idle', 'saving', 'saved', 'saving', 'saved']);
    await vi.advanceTimersByTimeAsync(800);
    expect(states.at(-1)).toBe('idle');
  });

  it('refuses what the accept rule refuses', async () => {
    const strict = createFormAutosave({ name: 'Ada', about: '' }, async (v) => (saves.push(v), true), {
      accept: (v) => v.name !== '',
    });
    strict.fields.name.set('  ');
    strict.typed();
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toEqual([]);
  });
});

describe('changes from elsewhere', () => {
  it('replace an untouched field but not one being edited', () => {
    type('about', 'Typing here');
    form.follow({ name: 'Ada Other', about: 'From the phone' });
    expect(get(form.fields.name)).toBe('Ada Other');
    expect(get(form.fields.about)).toBe('Typing here');
  });

  it('become the saved values, so typing them back sends nothing', async () => {
    form.follow({ name: 'Ada Other', about: 'Hi' });
    type('name', 'Ada Other');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves).toEqual([]);
  });

  it('are ignored while a save runs', async () => {
    let finish: (ok: boolean) => void = () => undefined;
    answer = () => new Promise((resolve) => (finish = resolve));
    type('name', 'Ada L');
    await vi.advanceTimersByTimeAsync(700);
    form.follow({ name: 'Stale', about: 'Hi' });
    finish(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(get(form.fields.name)).toBe('Ada L');
  });
});
