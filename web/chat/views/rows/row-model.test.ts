import { describe, expect, it } from 'vitest';
import { embedColor, webAddress } from './embed-model';
import { callCardView, formatMessageTime, shownReactions } from './row-model';

describe('call card', () => {
  it.each([
    { meta: { status: 'ended', duration: 75 }, text: 'call.voiceCall', duration: '1:15' },
    { meta: { status: 'ended', duration: 3_725 }, text: 'call.voiceCall', duration: '1:02:05' },
    { meta: { status: 'ended', duration: 0 }, text: 'call.voiceCall', duration: null },
    { meta: { status: 'missed', duration: 40 }, text: 'call.missed', duration: null },
    { meta: { status: 'started', duration: 40 }, text: 'call.started', duration: null },
  ] as const)('$meta.status after $meta.duration s', ({ meta, text, duration }) => {
    const view = callCardView(meta);
    expect([view.textKey, view.duration, view.missed]).toEqual([text, duration, meta.status === 'missed']);
  });
});

describe('formatMessageTime', () => {
  const now = new Date(2030, 11, 24, 18, 0);
  it.each([
    { at: new Date(2030, 11, 24, 9, 5), shown: '09:05' },
    { at: new Date(2030, 11, 23, 9, 5), shown: '23.12 09:05' },
  ])('$at → $shown', ({ at, shown }) => {
    expect(formatMessageTime(at.toISOString(), now)).toBe(shown);
  });

  it('gives nothing for a time it cannot read', () => {
    expect(formatMessageTime('not a time', now)).toBe('');
  });
});

it('shows only reactions somebody still holds, in their own order', () => {
  expect(shownReactions({ '🔥': [2], '👍': [], '🎉': [1, 3] })).toEqual([
    ['🔥', [2]],
    ['🎉', [1, 3]],
  ]);
  expect(shownReactions(null)).toEqual([]);
});

describe('embeds', () => {
  it.each([
    { color: 16_711_680, css: '#ff0000' },
    { color: 255, css: '#0000ff' },
    { color: 16_777_216, css: 'var(--accent)' },
    { color: -1, css: 'var(--accent)' },
    { color: 'red', css: 'var(--accent)' },
  ])('colour $color → $css', ({ color, css }) => {
    expect(embedColor(color)).toBe(css);
  });

  it.each([
    { value: 'https://example.com/a', link: 'https://example.com/a' },
    { value: 'http://example.com/', link: 'http://example.com/' },
    { value: 'javascript:alert(1)', link: null },
    { value: 'data:text/html,<b>x</b>', link: null },
    { value: '/relative', link: null },
  ])('only web addresses become links: $value', ({ value, link }) => {
    expect(webAddress(value)).toBe(link);
  });
});
