// How an invite card stands for its server without a picture: a colour from the server's id and
// the first two characters of its name.

export function inviteHue(serverId: number): number {
  return (((serverId * 47) % 360) + 360) % 360;
}

export function inviteInitials(name: string | null | undefined): string {
  const trimmed = (name ?? '').trim();
  return trimmed === '' ? '?' : Array.from(trimmed).slice(0, 2).join('').toUpperCase();
}
