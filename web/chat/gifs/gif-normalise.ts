// The GIF lists the chat service relays from its provider, in whichever of the three shapes the
// provider answers, read into one kind of item. Elements without a usable rendition are dropped.
import { isRecord, type Payload } from '$core/api/payload';

export interface GifItem {
  id: string;
  title: string;
  url: string;
  preview: string;
  pageUrl: string;
  width?: number;
  height?: number;
}

interface Rendition {
  url: string;
  width?: number;
  height?: number;
}

const text = (value: unknown): string | null =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : null;
const size = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

function rendition(value: unknown, dims: (r: Payload) => [unknown, unknown]): Rendition | null {
  if (!isRecord(value) || typeof value.url !== 'string' || value.url === '') return null;
  const [width, height] = dims(value);
  return { url: value.url, width: size(width), height: size(height) };
}

const firstOf = (renditions: (Rendition | null)[]): Rendition | null => renditions.find((r) => r !== null) ?? null;

function item(
  element: Payload,
  main: Rendition,
  previewUrl: string | undefined,
  page: unknown,
  sized: Rendition | null,
): GifItem {
  const gif: GifItem = {
    id: text(element.id) ?? main.url,
    title: text(element.title) ?? '',
    url: main.url,
    preview: previewUrl ?? main.url,
    pageUrl: text(page) ?? main.url,
  };
  if (sized?.width !== undefined) gif.width = sized.width;
  if (sized?.height !== undefined) gif.height = sized.height;
  return gif;
}

// { file: { lg, md, sm: { url, width, height } }, url: the provider's page }
function fromFileShape(element: unknown): GifItem | null {
  if (!isRecord(element) || !isRecord(element.file)) return null;
  const file = element.file;
  const wh = (r: Payload): [unknown, unknown] => [r.width, r.height];
  const [lg, md, sm] = [file.lg, file.md, file.sm].map((r) => rendition(r, wh));
  const main = firstOf([lg, md, sm]);
  if (!main) return null;
  return item(element, main, firstOf([md, sm])?.url, element.url, lg);
}

// { media_formats: { gif, mediumgif, tinygif, nanogif: { url, dims: [w, h] } }, itemurl }
function fromFormatsShape(element: unknown): GifItem | null {
  if (!isRecord(element) || !isRecord(element.media_formats)) return null;
  const formats = element.media_formats;
  const dims = (r: Payload): [unknown, unknown] =>
    Array.isArray(r.dims) ? [r.dims[0], r.dims[1]] : [undefined, undefined];
  const [gif, medium, tiny, nano] = [formats.gif, formats.mediumgif, formats.tinygif, formats.nanogif].map((r) =>
    rendition(r, dims),
  );
  const main = firstOf([gif, medium, tiny]);
  if (!main) return null;
  const sizedRaw = [formats.gif, formats.mediumgif, formats.tinygif].find((r) => isRecord(r) && Array.isArray(r.dims));
  const [width, height] = isRecord(sizedRaw) ? dims(sizedRaw) : [undefined, undefined];
  return item(element, main, firstOf([tiny, nano])?.url, element.itemurl, {
    url: main.url,
    width: size(width),
    height: size(height),
  });
}

function readAll(list: unknown[], read: (element: unknown) => GifItem | null): GifItem[] {
  return list.map(read).filter((gif): gif is GifItem => gif !== null);
}

export function normalizeGifResponse(body: unknown): GifItem[] {
  if (!isRecord(body)) return [];
  if (isRecord(body.data) && Array.isArray(body.data.data)) return readAll(body.data.data, fromFileShape);
  if (Array.isArray(body.results)) return readAll(body.results, fromFormatsShape);
  if (Array.isArray(body.data)) return readAll(body.data, fromFileShape);
  return [];
}

// Items as the service stores them (the favourites): those with a text id and an address.
export function gifItemsIn(value: unknown[]): GifItem[] {
  return value.filter(
    (v): v is GifItem => isRecord(v) && typeof v.id === 'string' && typeof v.url === 'string' && v.url !== '',
  );
}
