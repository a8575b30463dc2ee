import { describe, expect, it } from 'vitest';
import { isRawMessage, normalizeMessage, normalizePage } from './message-normalise';

const media = { media_id: 4, media_type: 'image/png', media_name: 'a.png' };

describe('normalizeMessage', () => {
  it.each([
    [
      'fills the missing fields',
      { id: 1, sender_id: 2, content: 'hi', created_at: 't' },
      {
        id: 1,
        sender_id: 2,
        content: 'hi',
        created_at: 't',
        media: [],
        has_media: false,
        reply_to_id: null,
        edited_at: null,
        reactions: null,
      },
    ],
    [
      'media that exist set the flag',
      { id: 1, media: [media], has_media: false },
      { id: 1, media: [media], has_media: true, reply_to_id: null, edited_at: null, reactions: null },
    ],
    [
      'a flag without a media list keeps the flag and gets an empty list',
      { id: 1, media: 'x', has_media: 1 },
      { id: 1, media: [], has_media: true, reply_to_id: null, edited_at: null, reactions: null },
    ],
    [
      'given values and other fields stay as sent',
      { id: 1, reply_to_id: 9, edited_at: 'e', reactions: { '👍': [2] }, call_meta: { status: 'ended', duration: 3 } },
      {
        id: 1,
        reply_to_id: 9,
        edited_at: 'e',
        reactions: { '👍': [2] },
        call_meta: { status: 'ended', duration: 3 },
        media: [],
        has_media: false,
      },
    ],
  ])('%s', (_name, raw, expected) => {
    expect(normalizeMessage(raw)).toEqual(expected);
  });

  it('does not change its input', () => {
    const raw = { id: 1 };
    normalizeMessage(raw);
    expect(raw).toEqual({ id: 1 });
  });
});

describe('normalizePage', () => {
  it('keeps message records in order and drops anything without a numeric id', () => {
    const page = normalizePage([{ id: 2 }, { id: '3' }, null, 'x', { id: NaN }, { id: 5 }]);
    expect(page.map((m) => m.id)).toEqual([2, 5]);
    expect(normalizePage(undefined)).toEqual([]);
    expect(isRawMessage({ id: 0 })).toBe(true);
  });
});
