import { describe, expect, it } from 'vitest';
import {
  MAX_SCALE,
  clampView,
  croppedFileName,
  fitView,
  outputFormat,
  outputSize,
  sourceRect,
  zoomAbout,
} from './crop-geometry';

const frame = { width: 300, height: 300 };
const photo = { width: 800, height: 600 };

describe('fit and clamp', () => {
  it('covers the frame at the smallest scale and centres the picture', () => {
    expect(fitView(frame, photo)).toEqual({ x: -50, y: 0, scale: 0.5 });
    expect(fitView({ width: 400, height: 160 }, { width: 200, height: 200 })).toEqual({ x: 0, y: -120, scale: 2 });
  });

  it.each([
    { view: { x: 20, y: 10, scale: 0.5 }, expected: { x: 0, y: 0, scale: 0.5 }, why: 'never uncovers the top-left' },
    { view: { x: -500, y: -9, scale: 0.5 }, expected: { x: -100, y: 0, scale: 0.5 }, why: 'nor the bottom-right' },
    { view: { x: -60, y: -40, scale: 1 }, expected: { x: -60, y: -40, scale: 1 }, why: 'a covered view stays' },
  ])('$why', ({ view, expected }) => {
    expect(clampView(view, frame, photo)).toEqual(expected);
  });
});

describe('zoom about a point', () => {
  const fitted = fitView(frame, photo);

  it('keeps the picture point under the pointer in place', () => {
    const zoomed = zoomAbout(fitted, 1, 150, 150, frame, photo);
    expect(zoomed.scale).toBe(1);
    // The picture point under (150, 150) was (400, 300); at scale 1 it sits at 150 again.
    expect(zoomed.x + 400 * zoomed.scale).toBeCloseTo(150);
    expect(zoomed.y + 300 * zoomed.scale).toBeCloseTo(150);
  });

  it('cannot zoom out past the fitted scale or in past the maximum', () => {
    expect(zoomAbout(fitted, 0.1, 0, 0, frame, photo)).toBe(fitted);
    expect(zoomAbout(fitted, 50, 150, 150, frame, photo).scale).toBe(MAX_SCALE);
  });

  it('clamps after zooming about a corner', () => {
    const zoomed = zoomAbout({ x: -500, y: -300, scale: 1 }, 0.5, 0, 0, frame, photo);
    expect(zoomed).toEqual({ x: -100, y: 0, scale: 0.5 });
  });
});

describe('output', () => {
  it('crops an 800 × 600 picture in a square frame to its centred 600 × 600 square, capped at 512', () => {
    const rect = sourceRect(fitView(frame, photo), frame, photo);
    expect(rect).toEqual({ left: 100, top: 0, width: 600, height: 600 });
    expect(outputSize(rect, 512)).toEqual({ width: 512, height: 512 });
  });

  it('cuts the source rectangle to what remains of the picture', () => {
    expect(sourceRect({ x: -99.6, y: 0, scale: 0.5 }, frame, photo)).toEqual({
      left: 199,
      top: 0,
      width: 600,
      height: 600,
    });
    expect(sourceRect({ x: -1, y: -1, scale: 100 }, { width: 1, height: 1 }, { width: 2, height: 2 })).toEqual({
      left: 0,
      top: 0,
      width: 1,
      height: 1,
    });
  });

  it.each([
    [{ width: 400, height: 100 }, 1280, { width: 400, height: 100 }],
    [{ width: 2000, height: 800 }, 1280, { width: 1280, height: 512 }],
    [{ width: 333, height: 1000 }, 512, { width: 170, height: 512 }],
  ])('%j under the limit %d is %j', (rect, limit, expected) => {
    expect(outputSize(rect, limit)).toEqual(expected);
  });

  it.each([
    ['image/png', 'image/png', 'png'],
    ['image/webp', 'image/webp', 'webp'],
    ['image/jpeg', 'image/jpeg', 'jpg'],
    ['image/bmp', 'image/jpeg', 'jpg'],
    ['', 'image/jpeg', 'jpg'],
  ])('%j comes out as %s (.%s)', (input, type, extension) => {
    expect(outputFormat(input)).toEqual({ type, extension });
  });

  it.each([
    ['holiday.photo.jpeg', 'jpg', 'holiday.photo-cropped.jpg'],
    ['avatar', 'png', 'avatar-cropped.png'],
    ['.png', 'png', 'image-cropped.png'],
    ['', 'jpg', 'image-cropped.jpg'],
  ])('%j is named %s', (name, extension, expected) => {
    expect(croppedFileName(name, extension)).toBe(expected);
  });
});
