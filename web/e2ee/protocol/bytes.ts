// Byte helpers. Byte arrays may come from another realm (a structured clone, a socket decoder),
// so they are recognised by their tag and copied into this realm's Uint8Array.
export type Bytes = Uint8Array<ArrayBuffer>;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export function isByteArray(value: unknown): value is Uint8Array {
  return ArrayBuffer.isView(value) && Object.prototype.toString.call(value) === '[object Uint8Array]';
}

function isArrayBuffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
}

export function copyBytes(bytes: ArrayLike<number>): Bytes {
  const out = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i += 1) out[i] = bytes[i];
  return out as Bytes;
}

export function utf8(text: string): Bytes {
  return new Uint8Array(encoder.encode(text)) as Bytes;
}

// Throws on bytes that are not valid UTF-8.
export function fromUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

export function concatBytes(...parts: Uint8Array[]): Bytes {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out as Bytes;
}

export function bytesEqual(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i += 1) diff |= a[i] ^ b[i];
  return diff === 0;
}

// Bytewise order: the first differing byte decides; a prefix sorts first.
export function compareBytes(a: Uint8Array, b: Uint8Array): number {
  const shorter = Math.min(a.length, b.length);
  for (let i = 0; i < shorter; i += 1) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
}

export function wipe(bytes: Uint8Array | null | undefined): void {
  bytes?.fill(0);
}

const HEX = /^[0-9a-f]*$/i;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function fromHex(hex: string): Bytes | null {
  if (hex.length % 2 !== 0 || !HEX.test(hex)) return null;
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i += 1) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out as Bytes;
}

function fromBase64(text: string): Bytes | null {
  if (!BASE64.test(text)) return null;
  return copyBytes(Array.from(atob(text), (c) => c.charCodeAt(0)));
}

export function toBase64(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes));
}

// A byte field as the service may send it: bytes as they are; "\x" and hexadecimal; standard
// padded base64; {data: [byte values]}; any other text as its UTF-8 bytes; anything else empty.
export function toBytes(value: unknown): Bytes {
  if (isByteArray(value)) return copyBytes(value);
  if (isArrayBuffer(value)) return copyBytes(new Uint8Array(value));
  if (ArrayBuffer.isView(value)) return copyBytes(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  if (typeof value === 'string') {
    if (value.startsWith('\\x')) return fromHex(value.slice(2)) ?? utf8(value);
    return fromBase64(value) ?? utf8(value);
  }
  if (typeof value === 'object' && value !== null) {
    const data = (value as { data?: unknown }).data;
    if (Array.isArray(data) && data.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return copyBytes(data);
  }
  return new Uint8Array(0) as Bytes;
}
