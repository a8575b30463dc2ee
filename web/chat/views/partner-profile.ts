// The public profile of a direct-chat partner whom neither the friends list nor the
// conversation list knows, so the header can still show who it is.
import { emitAck } from '$core/api/sockets';
import type { User } from '$core/records';

export type PartnerRecord = Pick<User, 'id' | 'username' | 'display_name' | 'avatar_url'>;

type Emit = (event: string, payload: unknown) => Promise<unknown>;

// Null when the service does not answer for that very user; failures are not the user's concern.
export async function fetchPartnerProfile(userId: number, emit: Emit = emitAck): Promise<PartnerRecord | null> {
  try {
    const ack = (await emit('user:profile', { userId })) as { profile?: Partial<PartnerRecord> } | null;
    const profile = ack?.profile;
    if (!profile || Number(profile.id) !== userId || typeof profile.username !== 'string') return null;
    return {
      id: userId,
      username: profile.username,
      display_name: profile.display_name ?? null,
      avatar_url: profile.avatar_url ?? null,
    };
  } catch {
    return null;
  }
}
