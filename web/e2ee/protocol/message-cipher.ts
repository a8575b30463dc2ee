// Sealing of one message: XChaCha20-Poly1305 (IETF) under its message key, with a fresh random
// nonce and associated data that names the message's counter.
import { fromUtf8, utf8, type Bytes } from './bytes';
import { DATA_SEPARATOR, KEY_BYTES, LABELS, NONCE_BYTES, TAG_BYTES } from './labels';
import { sodium } from './sodium';

export interface SealedMessage {
  ciphertext: Bytes;
  nonce: Bytes;
}

export function messageData(counter: number): Bytes {
  return utf8(`${LABELS.messageData}${DATA_SEPARATOR}${counter}`);
}

export function sealMessage(messageKey: Uint8Array, counter: number, text: string): SealedMessage {
  if (messageKey.length !== KEY_BYTES) throw new Error('bad_message_key');
  const nonce = sodium().randombytes_buf(NONCE_BYTES) as Bytes;
  const ciphertext = sodium().crypto_aead_xchacha20poly1305_ietf_encrypt(
    utf8(text),
    messageData(counter),
    null,
    nonce,
    messageKey,
  ) as Bytes;
  return { ciphertext, nonce };
}

// The text, or an error when the message fails authentication or is malformed.
export function openMessage(messageKey: Uint8Array, counter: number, sealed: SealedMessage): string {
  if (messageKey.length !== KEY_BYTES || sealed.nonce.length !== NONCE_BYTES || sealed.ciphertext.length < TAG_BYTES) {
    throw new Error('malformed_message');
  }
  const plain = sodium().crypto_aead_xchacha20poly1305_ietf_decrypt(
    null,
    sealed.ciphertext,
    messageData(counter),
    sealed.nonce,
    messageKey,
  );
  return fromUtf8(plain);
}
