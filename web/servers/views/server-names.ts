// What stands for a server where its picture is missing.

// The first letters of the first two words, upper-cased; "?" when the name has none.
export function serverInitials(name: string | null | undefined): string {
  const words = (name || '?').split(/\s+/).filter((w) => w !== '');
  const letters = words
    .slice(0, 2)
    .map((w) => Array.from(w)[0].toUpperCase())
    .join('');
  return letters || '?';
}
