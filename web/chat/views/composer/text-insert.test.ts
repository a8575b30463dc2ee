import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { toasts } from '$core/stores';
import { insertAtSelection, insertEmoji } from './text-insert';

describe('insertAtSelection', () => {
  it.each([
    ['replaces the selection', 'hello world', { start: 6, end: 11 }, '👋', 10, { text: 'hello 👋', caret: 8 }],
    ['inserts at the caret', 'ab', { start: 1, end: 1 }, '🙂', 10, { text: 'a🙂b', caret: 3 }],
    ['takes a backwards selection', 'abcd', { start: 3, end: 1 }, 'x', 10, { text: 'axd', caret: 2 }],
    ['appends without a field', 'ab', null, '🙂', 10, { text: 'ab🙂', caret: 4 }],
    ['fills the limit exactly', 'abcdefgh', { start: 8, end: 8 }, '🙂', 10, { text: 'abcdefgh🙂', caret: 10 }],
    [
      'counts the replaced selection out',
      'abcdefghij',
      { start: 0, end: 2 },
      '🙂',
      10,
      { text: '🙂cdefghij', caret: 2 },
    ],
    ['refuses one unit over', 'abcdefghi', { start: 9, end: 9 }, '🙂', 10, null],
  ])('%s', (_name, text, selection, insert, max, expected) => {
    expect(insertAtSelection(text, selection, insert, max)).toEqual(expected);
  });
});

describe('insertEmoji', () => {
  beforeEach(() => toasts.clear());

  it('refuses a message over 5,000 units with the length toast and keeps the text', () => {
    const field = document.createElement('textarea');
    const text = 'x'.repeat(4999);
    field.value = text;
    field.setSelectionRange(4999, 4999);
    expect(insertEmoji(text, field, '😀', () => Promise.resolve())).toBe(text);
    expect(get(toasts).map((t) => [t.kind, t.message])).toEqual([
      ['danger', 'Message is too long. Limit: 5000 characters.'],
    ]);
  });

  it('puts the caret after the emoji in the focused field once the view updated', async () => {
    const field = document.createElement('textarea');
    document.body.append(field);
    field.value = 'ab';
    field.setSelectionRange(1, 1);
    let update!: () => void;
    const updated = new Promise<void>((resolve) => (update = resolve));
    const text = insertEmoji('ab', field, '🙂', () => updated);
    expect(text).toBe('a🙂b');
    field.value = text;
    update();
    await updated;
    await Promise.resolve();
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([3, 3]);
    field.remove();
  });
});
