// Cut to the limit in UTF-16 code units, but never between the two halves of a surrogate pair:
// a lone half is not text the service could store.
export function cutToLength(text: string | null | undefined, maxLength: number): string {
  const whole = text ?? '';
  if (whole.length <= maxLength) return whole;
  const last = whole.charCodeAt(maxLength - 1);
  const splitsPair = last >= 0xd800 && last <= 0xdbff;
  return whole.slice(0, splitsPair ? maxLength - 1 : maxLength);
}
