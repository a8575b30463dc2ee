import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CodeCheck } from '../invite.service';
import { createVanityCheck, vanityCheckDelayMs, type VanityCheck } from './vanity-code';

let checks: { code: string; answer: (a: CodeCheck) => void }[];
let editor: VanityCheck;
const state = () => get(editor.field).state;

beforeEach(() => {
  vi.useFakeTimers();
  checks = [];
  editor = createVanityCheck((code) => new Promise((answer) => checks.push({ code, answer })));
  editor.reset('mine');
});

afterEach(() => {
  editor.dispose();
  vi.useRealTimers();
});

describe('the custom invite code field', () => {
  it.each([
    ['', 'idle'],
    ['  ', 'idle'],
    ['ab', 'invalid'],
    ['has-dash', 'invalid'],
    ['x'.repeat(21), 'invalid'],
    ['mine', 'unchanged'],
    [' mine ', 'unchanged'],
    ['other', 'checking'],
  ] as const)('%j is %s at once, and only a new code is checked', (typed, expected) => {
    editor.input(typed, 'mine');
    expect(state()).toBe(expected);
    vi.advanceTimersByTime(vanityCheckDelayMs);
    expect(checks.map((c) => c.code)).toEqual(expected === 'checking' ? [typed.trim()] : []);
  });

  it('checks once, a moment after the last keystroke, and shows the answer', async () => {
    for (const typed of ['ne', 'new', 'newc', 'newco']) {
      editor.input(typed, 'mine');
      vi.advanceTimersByTime(100);
    }
    expect(checks).toEqual([]);
    vi.advanceTimersByTime(vanityCheckDelayMs);
    expect(checks.map((c) => c.code)).toEqual(['newco']);
    checks[0].answer({ available: false, reason: 'This code is taken', code: 'newco' });
    await vi.runAllTimersAsync();
    expect(get(editor.field)).toEqual({ value: 'newco', state: 'taken', reason: 'This code is taken' });
  });

  it('drops an answer for what the field no longer holds', async () => {
    editor.input('first', 'mine');
    vi.advanceTimersByTime(vanityCheckDelayMs);
    editor.input('second', 'mine');
    checks[0].answer({ available: true, reason: null, code: 'first' });
    await vi.runAllTimersAsync();
    expect(state()).toBe('checking');
    checks[1].answer({ available: true, reason: null, code: 'second' });
    await vi.runAllTimersAsync();
    expect(get(editor.field)).toEqual({ value: 'second', state: 'available', reason: null });
  });

  it('a new code of the server resets the field; a save leaves it unchanged', () => {
    editor.input('fresh', 'mine');
    editor.saved();
    expect(state()).toBe('unchanged');
    editor.input('other', 'mine');
    editor.reset('fresh');
    vi.advanceTimersByTime(vanityCheckDelayMs);
    expect(checks).toEqual([]);
    expect(get(editor.field)).toEqual({ value: 'fresh', state: 'idle', reason: null });
    editor.reset(null);
    expect(get(editor.field).value).toBe('');
  });
});
