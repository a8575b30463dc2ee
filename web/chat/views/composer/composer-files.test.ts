import { describe, expect, it } from 'vitest';
import { formatFileSize, pickFiles } from './composer-files';

const file = (type = 'image/png', size = 10) => ({ type, size });
const many = (n: number) => Array.from({ length: n }, () => file());

describe('pickFiles', () => {
  it('takes ten of eleven and reports the overflow', () => {
    const pick = pickFiles(0, many(11));
    expect([pick.taken.length, pick.skipped, pick.overflow]).toEqual([10, false, true]);
  });

  it('takes nothing when the message is full', () => {
    expect(pickFiles(10, many(1))).toEqual({ taken: [], skipped: false, overflow: true });
  });

  it('passes over another type and a file above the limit, keeping the rest', () => {
    const pdf = file('application/pdf');
    const huge = file('video/mp4', 524_288_001);
    const edge = file('video/mp4', 524_288_000);
    const picture = file();
    const pick = pickFiles(0, [pdf, huge, edge, picture]);
    expect(pick.taken).toEqual([edge, picture]);
    expect([pick.skipped, pick.overflow]).toEqual([true, false]);
  });
});

it.each([
  [1_023, '1023 B'],
  [1_024, '1.0 KB'],
  [1_048_575, '1024.0 KB'],
  [1_048_576, '1.0 MB'],
])('%i bytes read %s', (bytes, text) => {
  expect(formatFileSize(bytes)).toBe(text);
});
