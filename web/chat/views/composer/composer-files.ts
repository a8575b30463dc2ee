// Which offered files the composer takes, and how it shows their sizes.
import { isImageType, isVideoType, maxAttachments, maxUploadBytes } from '$core/api/media.service';

export const maxMessageLength = 5_000;
export const acceptedTypes = ['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'video/mp4', 'video/webm'];

export interface FilePick<F> {
  taken: F[];
  // A file of another type or above the size limit was passed over.
  skipped: boolean;
  // More files were offered than there was room for (or there was none at all).
  overflow: boolean;
}

type FileLike = Pick<File, 'type' | 'size'>;

export const isAcceptedFile = (file: FileLike): boolean =>
  (isImageType(file.type) || isVideoType(file.type)) && file.size <= maxUploadBytes;

export function pickFiles<F extends FileLike>(pendingCount: number, offered: readonly F[]): FilePick<F> {
  const room = maxAttachments - pendingCount;
  if (offered.length === 0) return { taken: [], skipped: false, overflow: false };
  if (room <= 0) return { taken: [], skipped: false, overflow: true };
  const taken: F[] = [];
  let skipped = false;
  for (const file of offered) {
    if (taken.length >= room) break;
    if (isAcceptedFile(file)) taken.push(file);
    else skipped = true;
  }
  return { taken, skipped, overflow: offered.length > room };
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1_024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1_024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}
