// What the avatar disc shows when there is no picture: a letter on a colour of the user's own.

export interface AvatarUser {
  id: number | string;
  username?: string | null;
  display_name?: string | null;
  avatar_url?: string | null;
  status?: string | null;
}

export function avatarInitial(user: Pick<AvatarUser, 'username' | 'display_name'>): string {
  const name = user.display_name || user.username || '?';
  // By code point, so a name that starts with an emoji keeps the whole emoji.
  const [first] = Array.from(name.trim());
  return (first ?? '?').toUpperCase();
}

export function avatarHue(id: number | string): number {
  const n = Number(id);
  if (!Number.isFinite(n)) return 0;
  return (((n * 47) % 360) + 360) % 360;
}

export function statusDotSize(avatarSize: number): number {
  return Math.max(8, Math.round(avatarSize / 3));
}
