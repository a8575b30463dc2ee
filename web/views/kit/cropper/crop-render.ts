// Draws the chosen part of the picture once, on Apply, and encodes it. Any failure (no 2D
// context, a picture the canvas refuses, an encoder that yields nothing) is null: the caller
// must never hand on the uncropped file in its place.
import { croppedFileName, outputFormat, type Size, type SourceRect } from './crop-geometry';

export const ENCODE_QUALITY = 0.92;

export type CanvasFactory = () => HTMLCanvasElement;

function encode(canvas: HTMLCanvasElement, type: string): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, ENCODE_QUALITY));
}

export async function renderCrop(
  image: CanvasImageSource,
  source: SourceRect,
  output: Size,
  input: Pick<File, 'name' | 'type'>,
  createCanvas: CanvasFactory = () => document.createElement('canvas'),
): Promise<File | null> {
  const wanted = outputFormat(input.type);
  try {
    const canvas = createCanvas();
    canvas.width = output.width;
    canvas.height = output.height;
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    if (wanted.type === 'image/jpeg') {
      // JPEG has no transparency: transparent pixels would turn black.
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, output.width, output.height);
    }
    context.drawImage(image, source.left, source.top, source.width, source.height, 0, 0, output.width, output.height);
    const blob = await encode(canvas, wanted.type);
    if (!blob || blob.size === 0) return null;
    // An encoder without the wanted type falls back to PNG: name the file for what it holds.
    const actual = blob.type || wanted.type;
    const format = outputFormat(actual);
    if (format.type !== actual) return null;
    return new File([blob], croppedFileName(input.name, format.extension), { type: format.type });
  } catch (error) {
    console.warn('[cropper] could not draw the crop:', error);
    return null;
  }
}
