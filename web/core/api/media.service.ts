// Media: the accepted types, the one upload path, and the addresses stored files load from.
import { chatLink, type ChatLink } from './chat-link';
import { isRecord } from './payload';
import type { ChatAck, ChatRequests, RequestArgs } from './protocol';
import { rest } from './rest-client';
import { chatBaseUrl } from './service-config';
import { reportError } from '../report-error';
import { appController } from '../session/app-controller';
import { setPictureSource } from '$kit/people/picture-source';
import { createMediaTokenCache } from './media-token';

export const maxAttachments = 10;
export const maxUploadBytes = 524_288_000;
export const uploadTimeoutMs = 60_000;
// The pace the simulated send progress assumes; the socket reports no upload progress of its own.
const ASSUMED_BYTES_PER_SECOND = 12_582_912;
const PROGRESS_TICK_MS = 200;

// Fixed texts of the upload path; they do not follow the chosen language.
const TYPE_REFUSED = 'Bu dosya türü desteklenmiyor (PNG, JPG, GIF, WEBP, MP4, WEBM).';
const TOO_LARGE = `Dosya çok büyük. Maksimum: ${Math.floor(maxUploadBytes / 1_048_576)} MB.`;
const READ_FAILED = 'Dosya okunamadı.';
const UPLOAD_FAILED = 'Yükleme başarısız.';

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);
const VIDEO_TYPES = new Set(['video/mp4', 'video/webm']);

export function isImageType(type?: string | null): boolean {
  return type != null && IMAGE_TYPES.has(type);
}

export function isVideoType(type?: string | null): boolean {
  return type != null && VIDEO_TYPES.has(type);
}

export interface UploadProgress {
  phase: 'reading' | 'sending' | 'done';
  percent: number;
  bytesProcessed: number;
  bytesTotal: number;
}

export interface UploadResult {
  mediaId: number;
  filename: string;
  originalName: string;
  mimeType: string;
  sizeBytes: number;
}

export interface UploadOptions {
  onProgress?: (progress: UploadProgress) => void;
  serverId?: number;
}

const percentOf = (value: number): number => Math.min(100, Math.max(0, Math.round(value)));

function readBytes(file: Blob, onLoaded: (loaded: number) => void): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (event) => {
      if (event.lengthComputable) onLoaded(event.loaded);
    };
    reader.onerror = () => reject(new Error(READ_FAILED));
    reader.onload = () => {
      if (reader.result instanceof ArrayBuffer) resolve(reader.result);
      else reject(new Error(READ_FAILED));
    };
    reader.readAsArrayBuffer(file);
  });
}

export function createMediaUploader({ link }: { link: ChatLink }) {
  // Rejects with a message the caller shows; nothing is retried.
  async function uploadMedia(file: File, options: UploadOptions = {}): Promise<UploadResult> {
    if (!isImageType(file.type) && !isVideoType(file.type)) throw new Error(TYPE_REFUSED);
    if (file.size > maxUploadBytes) throw new Error(TOO_LARGE);
    const size = file.size;
    const report = (phase: UploadProgress['phase'], percent: number, bytesProcessed: number): void =>
      options.onProgress?.({ phase, percent: percentOf(percent), bytesProcessed, bytesTotal: size });

    report('reading', 0, 0);
    // Read as bytes: they travel as a binary attachment, never as base64 text.
    const data = await readBytes(file, (loaded) => report('reading', size > 0 ? (loaded / size) * 60 : 30, loaded));
    let percent = 60;
    report('sending', percent, size);

    let timer: ReturnType<typeof setInterval> | undefined;
    if (options.onProgress) {
      const expectedMs = Math.max(400, (size / ASSUMED_BYTES_PER_SECOND) * 1_000);
      const step = (35 * PROGRESS_TICK_MS) / expectedMs;
      timer = setInterval(() => {
        percent = Math.min(95, percent + step);
        report('sending', percent, size);
      }, PROGRESS_TICK_MS);
    }
    const payload = { data, mimeType: file.type, originalName: file.name };
    let ack: ChatAck<'media:upload'>;
    try {
      ack = await link.emitAck(
        'media:upload',
        options.serverId === undefined ? payload : { ...payload, serverId: options.serverId },
        uploadTimeoutMs,
      );
    } finally {
      clearInterval(timer);
    }

    if (typeof ack?.mediaId !== 'number') {
      report('sending', percent, size);
      throw new Error(typeof ack?.error === 'string' && ack.error ? ack.error : UPLOAD_FAILED);
    }
    report('done', 100, size);
    return {
      mediaId: ack.mediaId,
      filename: typeof ack.filename === 'string' ? ack.filename : '',
      originalName: typeof ack.originalName === 'string' ? ack.originalName : file.name,
      mimeType: typeof ack.mimeType === 'string' ? ack.mimeType : file.type,
      sizeBytes: typeof ack.sizeBytes === 'number' ? ack.sizeBytes : size,
    };
  }
  return { uploadMedia };
}

type AckField<E extends keyof ChatRequests> = E extends unknown ? keyof NonNullable<ChatAck<E>> & string : never;

// A picture (avatar, banner, icon) set from a file: the upload, then the request that makes the
// stored file the picture.
export interface PictureChange<E extends keyof ChatRequests & string> {
  upload: () => Promise<{ mediaId: number }>;
  event: E;
  payload: (mediaId: number) => RequestArgs<ChatRequests, E>[0];
  // The answer's field that says where the picture is kept.
  field: AckField<E>;
  fallbackKey: string;
  // Takes the new address once the service has given it.
  apply: (url: string) => void;
}

// Either failure shows its own text, else the fallback, and yields false; an upload refusal sends
// no request.
export async function setUploadedPicture<E extends keyof ChatRequests & string>(
  link: Pick<ChatLink, 'request'>,
  change: PictureChange<E>,
): Promise<boolean> {
  let mediaId: number;
  try {
    ({ mediaId } = await change.upload());
  } catch (error) {
    reportError(error, change.fallbackKey);
    return false;
  }
  const answer = await link.request(change.event, change.payload(mediaId), change.fallbackKey);
  if (!answer.ok) return false;
  const url = isRecord(answer.ack) ? answer.ack[change.field] : undefined;
  if (typeof url === 'string') change.apply(url);
  return true;
}

const tokens = createMediaTokenCache({ fetchToken: () => rest.get('/api/media/token'), now: () => Date.now() });
// The token is bound to the account that fetched it.
appController.onSignOut(tokens.reset);

export const { mediaToken, fetchMediaToken, ensureMediaToken } = tokens;
export const { uploadMedia } = createMediaUploader({ link: chatLink });

export function mediaUrlWith(mediaId: number | string, token: string): string {
  return `${chatBaseUrl}/api/media/${encodeURIComponent(String(mediaId))}?token=${encodeURIComponent(token)}`;
}

// "" until a token is cached; views observe `mediaToken` and render again when it arrives.
export function mediaUrl(mediaId: number | string): string {
  const token = tokens.currentToken();
  return token === null ? '' : mediaUrlWith(mediaId, token);
}

export async function mediaUrlFresh(mediaId: number | string): Promise<string> {
  return mediaUrlWith(mediaId, await tokens.ensureMediaToken());
}

// The address once more after the service refused `refusedUrl` (its token lapsed, or the clocks
// disagree): one renewal serves every element refused with that token.
export async function mediaUrlRenewed(mediaId: number | string, refusedUrl: string): Promise<string> {
  const refused = new URL(refusedUrl, chatBaseUrl).searchParams.get('token') ?? '';
  return mediaUrlWith(mediaId, await tokens.renewMediaToken(refused));
}

const STORED_MEDIA_PATH = /^\/api\/media\/(\d+)/;

// A stored avatar, banner or icon address: a stored file, another path of the service, or an
// absolute address used as it is.
export function resolveMediaPath(path: string | null | undefined): string {
  if (!path) return '';
  const stored = STORED_MEDIA_PATH.exec(path);
  if (stored) return mediaUrl(Number(stored[1]));
  if (path.startsWith('/api/')) return `${chatBaseUrl}${path}`;
  return path;
}

// Every stored picture of the page resolves by this rule, and again whenever the token changes.
mediaToken.subscribe(() => setPictureSource(resolveMediaPath));
