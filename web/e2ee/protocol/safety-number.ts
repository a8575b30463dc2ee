// The safety number two users compare over another channel: a digest of both identity keys in a
// fixed order, shown as 12 groups of 5 digits. Both devices obtain the same text.
import { compareBytes, concatBytes, utf8 } from './bytes';
import { LABELS, SAFETY_DIGEST_BYTES } from './labels';
import { sodium } from './sodium';

const GROUPS = 12;

export function computeSafetyNumber(ownKey: Uint8Array, peerKey: Uint8Array): string {
  const [first, second] = compareBytes(ownKey, peerKey) <= 0 ? [ownKey, peerKey] : [peerKey, ownKey];
  const digest = sodium().crypto_generichash(SAFETY_DIGEST_BYTES, concatBytes(first, second), utf8(LABELS.safety));
  const groups: string[] = [];
  for (let g = 0; g < GROUPS; g += 1) {
    let value = 0;
    // 40 bits: exact in a double.
    for (let i = 0; i < 5; i += 1) value = value * 256 + digest[5 * g + i];
    groups.push(String(value % 100_000).padStart(5, '0'));
  }
  return groups.join(' ');
}
