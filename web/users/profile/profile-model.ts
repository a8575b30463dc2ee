// What a profile card shows of a user: what the client's stores already know, what the service
// answers and its pushes keep current, merged; and the user's relation to the viewer.
import { isRecord, numberOf, textOrNull, type Payload } from '$core/api/payload';
import type { Activity, FriendRequestRow, FriendRow, GroupMemberSummary, ServerMember, User } from '$core/records';
import type { IdMap } from '$core/stores';

export interface ProfileRecord {
  id: number;
  username: string;
  display_name?: string | null;
  avatar_url?: string | null;
  banner_url?: string | null;
  about?: string | null;
  custom_status?: string | null;
  status?: string | null;
  online?: boolean | null;
  activity?: Activity | null;
  activities?: Activity[];
  role?: string | null;
  badges?: string[];
}

export type Relation = 'self' | 'friend' | 'outgoing' | 'incoming' | 'none';

export interface KnownPeople {
  me: User | null;
  myActivity: Activity | null;
  myActivities: Activity[];
  friends: readonly FriendRow[];
  outgoing: readonly FriendRequestRow[];
  incoming: readonly FriendRequestRow[];
  groupMembers: IdMap<GroupMemberSummary[]>;
  serverMembers: IdMap<ServerMember[]>;
}

const sameId = (id: number) => (row: { id: number | string }) => Number(row.id) === id;

export function relationTo(id: number, people: KnownPeople): Relation {
  if (people.me && Number(people.me.id) === id) return 'self';
  if (people.friends.some(sameId(id))) return 'friend';
  if (people.outgoing.some(sameId(id))) return 'outgoing';
  if (people.incoming.some(sameId(id))) return 'incoming';
  return 'none';
}

// From the first store that knows the user: the signed-in user, a friend, a group member (names
// and picture only) or a server member.
export function localProfile(id: number, people: KnownPeople): ProfileRecord | null {
  const { me } = people;
  if (me && Number(me.id) === id) {
    return {
      ...me,
      id,
      status: me.status || 'online',
      online: true,
      activity: people.myActivity,
      activities: people.myActivities,
    };
  }
  const friend = people.friends.find(sameId(id));
  if (friend) {
    const activities = friend.activities?.length ? friend.activities : friend.activity ? [friend.activity] : [];
    return { ...friend, id, activities };
  }
  for (const members of Object.values(people.groupMembers)) {
    const member = members.find(sameId(id));
    if (member) {
      return { id, username: member.username, display_name: member.display_name, avatar_url: member.avatar_url };
    }
  }
  for (const members of Object.values(people.serverMembers)) {
    const member = members.find(sameId(id));
    if (member) {
      return {
        ...member,
        id,
        status: member.status || 'offline',
        online: Boolean(member.online),
        role: member.app_role ?? null,
      };
    }
  }
  return null;
}

const lacks = (value: unknown): boolean => value === undefined || value === null;
const OVERLAID_FROM_FETCHED = ['banner_url', 'about', 'role', 'activity', 'online', 'status', 'custom_status'] as const;

// The fetched record under the local one; what the local record lacks comes from the fetched.
export function shownProfile(local: ProfileRecord | null, fetched: ProfileRecord | null): ProfileRecord | null {
  if (!fetched) return local;
  if (!local) return fetched;
  const shown: ProfileRecord = { ...fetched, ...local };
  const writable = shown as unknown as Record<string, unknown>;
  for (const field of OVERLAID_FROM_FETCHED) {
    if (lacks(local[field])) writable[field] = fetched[field];
  }
  if (!local.badges?.length) shown.badges = fetched.badges;
  if (!local.activities?.length) shown.activities = fetched.activities;
  return shown;
}

// The service's profile, used only for the user that was asked about.
export function readProfile(value: unknown, id: number): ProfileRecord | null {
  if (!isRecord(value) || Number(value.id) !== id || typeof value.username !== 'string') return null;
  return { ...(value as unknown as ProfileRecord), id };
}

const base = (current: ProfileRecord | null, id: number): ProfileRecord => current ?? { id, username: '' };

export function activitiesOf(push: Payload): Activity[] {
  if (Array.isArray(push.activities)) return push.activities.filter(isRecord) as unknown as Activity[];
  return isRecord(push.activity) ? [push.activity as unknown as Activity] : [];
}

export function withActivity(current: ProfileRecord | null, id: number, push: Payload): ProfileRecord {
  const activities = activitiesOf(push);
  return { ...base(current, id), activity: activities[0] ?? null, activities };
}

// Online: the pushed status, else "online", and the activities stay; offline: none of either.
export function withPresence(current: ProfileRecord | null, id: number, push: Payload): ProfileRecord {
  const record = base(current, id);
  const online = Boolean(push.online);
  const status = online ? (textOrNull(push.status) ?? 'online') : 'offline';
  const custom_status = textOrNull(push.custom_status) ?? record.custom_status ?? null;
  return online
    ? { ...record, online, status, custom_status }
    : { ...record, online, status, custom_status, activity: null, activities: [] };
}

const UPDATED_FIELDS = ['display_name', 'avatar_url', 'banner_url', 'about'] as const;

export function withUserUpdate(current: ProfileRecord | null, id: number, push: Payload): ProfileRecord {
  const record = { ...base(current, id) };
  for (const field of UPDATED_FIELDS) {
    if (field in push) record[field] = textOrNull(push[field]);
  }
  return record;
}

// The shown presence: offline when not online, else the status, else online; none without either.
export function presenceOf(record: ProfileRecord): string | null {
  if (lacks(record.online) && lacks(record.status)) return null;
  if (record.online === false) return 'offline';
  return record.status || 'online';
}

export interface CardName {
  name: string;
  // The display name after the handle, when a nickname stands in its place.
  alsoKnownAs: string | null;
}

export function cardName(record: ProfileRecord, nickname: string | null): CardName {
  const display = record.display_name || '';
  const name = nickname || display || record.username;
  return { name, alsoKnownAs: nickname && display && nickname !== display ? display : null };
}

export const activityVerbKey = (type: string | undefined): string =>
  type === 'playing' || type === 'listening' || type === 'streaming' || type === 'coding'
    ? `activity.${type}`
    : 'activity.using';

export const isMusicActivity = (activity: Activity): boolean =>
  activity.source === 'spotify' && Boolean(activity.track);

// Where the track is now: its reported position plus the time since, at most the duration (the
// reported position for a track of no known length).
export function musicPosition(activity: Activity, now: number): number {
  const progress = numberOf(activity.progress_ms) ?? 0;
  const duration = numberOf(activity.duration_ms) ?? 0;
  const at = numberOf(activity.position_at) ?? 0;
  if (at <= 0) return progress;
  return Math.min(progress + (now - at), duration > 0 ? duration : progress);
}

export function shownActivities(record: ProfileRecord): Activity[] {
  const list = record.activities?.length ? record.activities : record.activity ? [record.activity] : [];
  return list.filter((a) => typeof a.name === 'string' && a.name !== '');
}
