// The rules of the media views: a type guessed from a name, the attachment grid's columns and
// the viewer's zoom steps.

const TYPES_BY_EXTENSION: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  mp4: 'video/mp4',
  webm: 'video/webm',
};

// The first "." with letters and digits that end the name or stand before a "?".
export function mimeTypeFromName(name: string | null | undefined): string | undefined {
  const match = /\.([A-Za-z0-9]+)(?:$|\?)/.exec(name ?? '');
  return match ? TYPES_BY_EXTENSION[match[1].toLowerCase()] : undefined;
}

export const gridColumns = (count: number): number => (count === 2 || count === 4 ? 2 : 3);

export const mediaFallbackName = (mediaId: number): string => `media-${mediaId}`;

export const zoomStep = 1.25;
export const maxZoom = 8;
export const minZoom = 0.25;

// Rounded as the decimal text shows it (2.4425 is stored just below, so it gives 2.442).
const round3 = (n: number): number => Number(n.toFixed(3));

export const zoomIn = (zoom: number): number => Math.min(maxZoom, round3(zoom * zoomStep));
export const zoomOut = (zoom: number): number => Math.max(minZoom, round3(zoom / zoomStep));
