// Usernames: lower-case letters, digits, "_" and "."; 3 to 20 characters.
export const USERNAME_MIN = 3;
export const USERNAME_MAX = 20;

export function cleanUsername(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9_.]/g, '')
    .slice(0, USERNAME_MAX);
}
