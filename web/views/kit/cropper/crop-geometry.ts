// The cropper's arithmetic. The picture sits in the frame by a translation (x, y) in frame pixels
// and a uniform scale about its top-left corner; the frame must always be covered.

export interface Size {
  width: number;
  height: number;
}

export interface CropView {
  x: number;
  y: number;
  scale: number;
}

export interface SourceRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const MAX_SCALE = 5;

// The smallest scale that covers the frame, which is also the least the user may zoom out to.
export function coverScale(frame: Size, image: Size): number {
  return Math.max(frame.width / image.width, frame.height / image.height);
}

export function fitView(frame: Size, image: Size): CropView {
  const scale = coverScale(frame, image);
  return {
    x: (frame.width - image.width * scale) / 2,
    y: (frame.height - image.height * scale) / 2,
    scale,
  };
}

export function clampView(view: CropView, frame: Size, image: Size): CropView {
  return {
    x: Math.min(0, Math.max(frame.width - image.width * view.scale, view.x)),
    y: Math.min(0, Math.max(frame.height - image.height * view.scale, view.y)),
    scale: view.scale,
  };
}

// Zoom to `scale` keeping the picture point under (px, py) of the frame where it is.
export function zoomAbout(view: CropView, scale: number, px: number, py: number, frame: Size, image: Size): CropView {
  const next = Math.min(MAX_SCALE, Math.max(coverScale(frame, image), scale));
  if (next === view.scale) return view;
  return clampView(
    {
      x: px - ((px - view.x) / view.scale) * next,
      y: py - ((py - view.y) / view.scale) * next,
      scale: next,
    },
    frame,
    image,
  );
}

export function sourceRect(view: CropView, frame: Size, image: Size): SourceRect {
  const left = Math.max(0, Math.round(-view.x / view.scale));
  const top = Math.max(0, Math.round(-view.y / view.scale));
  return {
    left,
    top,
    width: Math.max(1, Math.min(Math.round(frame.width / view.scale), image.width - left)),
    height: Math.max(1, Math.min(Math.round(frame.height / view.scale), image.height - top)),
  };
}

// The output keeps the source size unless its longer side passes the limit.
export function outputSize(rect: Size, maxOutputSize: number): Size {
  const longer = Math.max(rect.width, rect.height);
  if (longer <= maxOutputSize) return { width: rect.width, height: rect.height };
  const factor = maxOutputSize / longer;
  return {
    width: Math.max(1, Math.round(rect.width * factor)),
    height: Math.max(1, Math.round(rect.height * factor)),
  };
}

export interface OutputFormat {
  type: 'image/png' | 'image/webp' | 'image/jpeg';
  extension: 'png' | 'webp' | 'jpg';
}

// PNG and WebP keep their type (and transparency); everything else becomes JPEG.
export function outputFormat(inputType: string): OutputFormat {
  if (inputType === 'image/png') return { type: 'image/png', extension: 'png' };
  if (inputType === 'image/webp') return { type: 'image/webp', extension: 'webp' };
  return { type: 'image/jpeg', extension: 'jpg' };
}

export function croppedFileName(inputName: string, extension: string): string {
  const dot = inputName.lastIndexOf('.');
  const base = dot > 0 ? inputName.slice(0, dot) : dot === 0 ? '' : inputName;
  return `${base || 'image'}-cropped.${extension}`;
}
