import { describe, expect, it } from 'vitest';
import { normalizeGifResponse } from './gif-normalise';

const file = (id: unknown, renditions: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
  id,
  file: renditions,
  ...extra,
});
const r = (url: string, width = 100, height = 80) => ({ url, width, height });

describe('normalizeGifResponse', () => {
  it('reads the nested file shape: lg first, md for the preview, the size from lg', () => {
    const body = {
      data: {
        data: [
          file(7, { lg: r('L', 480, 270), md: r('M'), sm: r('S') }, { title: 'wave', url: 'https://p/7' }),
          file('x', { sm: r('S2') }),
          file('none', {}),
          'junk',
        ],
      },
    };
    expect(normalizeGifResponse(body)).toEqual([
      { id: '7', title: 'wave', url: 'L', preview: 'M', pageUrl: 'https://p/7', width: 480, height: 270 },
      { id: 'x', title: '', url: 'S2', preview: 'S2', pageUrl: 'S2' },
    ]);
  });

  it('reads the formats shape: gif first, tinygif or nanogif for the preview, the first dims for the size', () => {
    const body = {
      results: [
        {
          id: 'a',
          title: 'cat',
          itemurl: 'https://p/a',
          media_formats: {
            gif: { url: 'G' },
            mediumgif: { url: 'MG', dims: [320, 240] },
            nanogif: { url: 'N', dims: [40, 30] },
          },
        },
        { media_formats: { tinygif: { url: 'T', dims: [90, 60] } } },
        { id: 'gone', media_formats: { nanogif: { url: 'N2' } } },
      ],
    };
    expect(normalizeGifResponse(body)).toEqual([
      { id: 'a', title: 'cat', url: 'G', preview: 'N', pageUrl: 'https://p/a', width: 320, height: 240 },
      { id: 'T', title: '', url: 'T', preview: 'T', pageUrl: 'T', width: 90, height: 60 },
    ]);
  });

  it('reads a flat data list in the file shape', () => {
    expect(normalizeGifResponse({ data: [file(3, { md: r('M', 10, 10) })] })).toEqual([
      { id: '3', title: '', url: 'M', preview: 'M', pageUrl: 'M' },
    ]);
  });

  it.each([
    ['no renditions at all', { results: [{ id: 1, media_formats: {} }, { id: 2 }] }],
    ['a list', [file(1, { lg: r('L') })]],
    ['text', 'data'],
    ['null', null],
    ['another shape', { gifs: [file(1, { lg: r('L') })] }],
  ])('gives an empty list for %s', (_name, body) => {
    expect(normalizeGifResponse(body)).toEqual([]);
  });
});
