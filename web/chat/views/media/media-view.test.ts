import { describe, expect, it } from 'vitest';
import { gridColumns, mimeTypeFromName, zoomIn, zoomOut } from './media-view';

function run(step: (zoom: number) => number, times: number): number[] {
  const seen: number[] = [];
  let zoom = 1;
  for (let i = 0; i < times; i++) seen.push((zoom = step(zoom)));
  return seen;
}

describe('viewer zoom', () => {
  it('steps up to 8 and stays there', () => {
    expect(run(zoomIn, 11)).toEqual([1.25, 1.563, 1.954, 2.442, 3.053, 3.816, 4.77, 5.962, 7.452, 8, 8]);
  });

  it('steps down to a quarter and stays there', () => {
    expect(run(zoomOut, 8)).toEqual([0.8, 0.64, 0.512, 0.41, 0.328, 0.262, 0.25, 0.25]);
  });
});

it.each([
  [1, 3],
  [2, 2],
  [3, 3],
  [4, 2],
  [5, 3],
  [10, 3],
])('a grid of %i items has %i columns', (count, columns) => {
  expect(gridColumns(count)).toBe(columns);
});

it.each([
  ['clip.WEBM', 'video/webm'],
  ['photo.jpeg?size=large', 'image/jpeg'],
  ['archive.tar.png', 'image/png'],
  ['README', undefined],
  ['notes.pdf', undefined],
])('the type of %s is %s', (name, type) => {
  expect(mimeTypeFromName(name)).toBe(type);
});
