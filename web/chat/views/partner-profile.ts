// The public profile of a direct-chat partner whom neither the friends list nor the
// conversation list knows, so the header can still show who it is.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { isRecord, textOrNull } from '$core/api/payload';
import type { User } from '$core/records';

export type PartnerRecord = Pick<User, 'id' | 'username' | 'display_name' | 'avatar_url'>;

// Null when the service does not answer for that very user; failures are not the user's concern.
export async function fetchPartnerProfile(userId: number, link: ChatLink = chatLink): Promise<PartnerRecord | null> {
  try {
    const profile = (await link.emitAck('user:profile', { userId }))?.profile;
    if (!isRecord(profile) || Number(profile.id) !== userId || typeof profile.username !== 'string') return null;
    return {
      id: userId,
      username: profile.username,
      display_name: textOrNull(profile.display_name),
      avatar_url: textOrNull(profile.avatar_url),
    };
  } catch {
    return null;
  }
}
