// Every message that arrives (history page, acknowledgement, push, injection) passes through
// here before it enters a store, so views can rely on the optional fields being present.
import type { Message } from '$core/records';

// What the service sends: a record with at least a numeric id; the other fields may be missing.
export type RawMessage = { id: number } & Record<string, unknown>;

export function isRawMessage(value: unknown): value is RawMessage {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { id?: unknown }).id === 'number' &&
    Number.isFinite((value as { id: number }).id)
  );
}

// The channel service applies the same rules to channel messages through the type parameter.
export function normalizeMessage<T extends Message = Message>(raw: RawMessage): T {
  const media = Array.isArray(raw.media) ? raw.media : [];
  return {
    ...raw,
    media,
    has_media: Boolean(raw.has_media) || media.length > 0,
    reply_to_id: raw.reply_to_id ?? null,
    edited_at: raw.edited_at ?? null,
    reactions: raw.reactions ?? null,
  } as unknown as T;
}

// A page as the service sent it: anything that is not a message record is dropped.
export function normalizePage<T extends Message = Message>(page: unknown): T[] {
  return Array.isArray(page) ? page.filter(isRawMessage).map((m) => normalizeMessage<T>(m)) : [];
}
