import { describe, expect, it } from 'vitest';
import type { FriendRow, ServerMember } from '$core/records';
import { me } from '$core/testing/records';
import { deriveBadges, placeBadgeTip } from './badges';
import {
  cardName,
  localProfile,
  musicPosition,
  presenceOf,
  readProfile,
  relationTo,
  shownProfile,
  withActivity,
  withPresence,
  withUserUpdate,
  type KnownPeople,
} from './profile-model';

const game = { activity_type: 'playing' as const, name: 'Chess', details: '' };
const friend: FriendRow = {
  ...me,
  id: 2,
  username: 'ada',
  display_name: 'Ada',
  online: true,
  status: 'idle',
  nickname: 'Countess',
  activity: game,
  activities: [],
};
const member = {
  id: 3,
  username: 'sam',
  display_name: null,
  avatar_url: null,
  custom_status: null,
  status: '' as never,
  online: 1 as never,
  activity: game,
  activities: [game],
  badges: [],
  role: 'member',
  roles: [],
  app_role: 'developer',
} satisfies ServerMember;

const people = (extra: Partial<KnownPeople> = {}): KnownPeople => ({
  me: { ...me, status: '' as never },
  myActivity: null,
  myActivities: [],
  friends: [friend],
  outgoing: [],
  incoming: [{ ...me, id: 5, username: 'eve', type: 'incoming' }],
  groupMembers: { 9: [{ id: 4, username: 'gil', display_name: 'Gil', avatar_url: 'a.png' }] },
  serverMembers: { 7: [member] },
  ...extra,
});

describe('deriveBadges', () => {
  it('keeps known keys, adds the role badges and orders them, each once', () => {
    const keys = (record: Parameters<typeof deriveBadges>[0]) => deriveBadges(record).map((b) => b.key);
    expect(keys({ badges: ['nonsense', 'verified'], role: 'owner' })).toEqual(['staff', 'verified']);
    expect(keys({ badges: ['active_chatter', 'founder', 'staff', 5], role: 'admin' })).toEqual([
      'founder',
      'staff',
      'active_chatter',
    ]);
    expect(keys({ badges: 'verified', role: 'developer' })).toEqual(['developer']);
    expect(keys(null)).toEqual([]);
  });

  it('places the tooltip below the tile, clear of the name above it; above it near the bottom; inside the window', () => {
    const tip = { width: 200, height: 40 };
    const viewport = { width: 1280, height: 800 };
    expect(placeBadgeTip({ left: 500, width: 22, top: 300, bottom: 322 }, tip, viewport)).toEqual({
      left: 411,
      top: 330,
    });
    expect(placeBadgeTip({ left: 500, width: 22, top: 740, bottom: 762 }, tip, viewport)).toEqual({
      left: 411,
      top: 692,
    });
    expect(placeBadgeTip({ left: 2, width: 22, top: 300, bottom: 322 }, tip, viewport).left).toBe(6);
    expect(placeBadgeTip({ left: 1270, width: 22, top: 300, bottom: 322 }, tip, viewport).left).toBe(1074);
  });
});

describe('relationTo and localProfile', () => {
  it.each([
    [1, 'self'],
    [2, 'friend'],
    [5, 'incoming'],
    [3, 'none'],
  ])('user %d is %s', (id, relation) => {
    expect(relationTo(id, people())).toBe(relation);
  });

  it('reads the first store that knows the user', () => {
    expect(localProfile(1, people({ myActivity: game, myActivities: [game] }))).toMatchObject({
      username: me.username,
      status: 'online',
      online: true,
      activity: game,
      activities: [game],
    });
    expect(localProfile(2, people())).toMatchObject({ nickname: 'Countess', activities: [game] });
    expect(localProfile(4, people())).toEqual({ id: 4, username: 'gil', display_name: 'Gil', avatar_url: 'a.png' });
    expect(localProfile(3, people())).toMatchObject({ status: 'offline', online: true, role: 'developer' });
    expect(localProfile(99, people())).toBeNull();
  });
});

describe('shownProfile', () => {
  const fetched = {
    id: 4,
    username: 'gil',
    display_name: 'Old name',
    banner_url: 'b.png',
    about: 'hello',
    role: 'admin',
    online: true,
    status: 'dnd',
    custom_status: 'busy',
    badges: ['verified'],
    activities: [game],
  };

  it('lays the local record over the fetched one, taking what it lacks from the fetched', () => {
    const local = localProfile(4, people());
    expect(shownProfile(local, fetched)).toEqual({ ...fetched, display_name: 'Gil', avatar_url: 'a.png' });
  });

  it('is the one it has when the other is missing, and nothing with neither', () => {
    expect(shownProfile(null, fetched)).toBe(fetched);
    const local = localProfile(2, people());
    expect(shownProfile(local, null)).toBe(local);
    expect(shownProfile(null, null)).toBeNull();
  });

  it('takes the answer only for the user asked about', () => {
    expect(readProfile({ id: 4, username: 'gil' }, 4)).toEqual({ id: 4, username: 'gil' });
    expect(readProfile({ id: 5, username: 'gil' }, 4)).toBeNull();
    expect(readProfile({ id: 4 }, 4)).toBeNull();
  });
});

describe('pushes', () => {
  it('start a record when none was fetched and keep the rest', () => {
    expect(withActivity(null, 4, { userId: 4, activity: game })).toEqual({
      id: 4,
      username: '',
      activity: game,
      activities: [game],
    });
    const offline = withPresence({ id: 4, username: 'gil', custom_status: 'busy', activities: [game] }, 4, {
      online: false,
    });
    expect(offline).toEqual({
      id: 4,
      username: 'gil',
      online: false,
      status: 'offline',
      custom_status: 'busy',
      activity: null,
      activities: [],
    });
    expect(withPresence(offline, 4, { online: true, custom_status: 'back' })).toMatchObject({
      status: 'online',
      custom_status: 'back',
    });
    expect(withUserUpdate({ id: 4, username: 'gil', about: 'x' }, 4, { display_name: 'G', avatar_url: null })).toEqual({
      id: 4,
      username: 'gil',
      about: 'x',
      display_name: 'G',
      avatar_url: null,
    });
  });

  it('keeps the activity of a member list while a pushed offline record has none', () => {
    const local = localProfile(3, people());
    const fetched = withPresence({ id: 3, username: 'sam', activities: [game] }, 3, { online: false });
    expect(shownProfile(local, fetched)?.activities).toEqual([game]);
  });

  it.each([
    [{ online: false, status: 'online' }, 'offline'],
    [{ online: true, status: 'dnd' }, 'dnd'],
    [{ online: true }, 'online'],
    [{ status: 'idle' }, 'idle'],
    [{}, null],
  ])('presence %j shows %s', (fields, expected) => {
    expect(presenceOf({ id: 1, username: 'x', ...fields })).toBe(expected);
  });
});

describe('card texts', () => {
  it('names a friend by the nickname and adds a different display name', () => {
    expect(cardName({ id: 2, username: 'ada', display_name: 'Ada' }, 'Countess')).toEqual({
      name: 'Countess',
      alsoKnownAs: 'Ada',
    });
    expect(cardName({ id: 2, username: 'ada', display_name: 'Ada' }, 'Ada')).toEqual({
      name: 'Ada',
      alsoKnownAs: null,
    });
    expect(cardName({ id: 2, username: 'ada', display_name: null }, null)).toEqual({ name: 'ada', alsoKnownAs: null });
  });

  it('moves the track on with the clock but never past its end', () => {
    const track = { ...game, activity_type: 'listening' as const, progress_ms: 10_000, duration_ms: 60_000 };
    expect(musicPosition({ ...track, position_at: 1_000 }, 6_000)).toBe(15_000);
    expect(musicPosition({ ...track, position_at: 1_000 }, 900_000)).toBe(60_000);
    expect(musicPosition({ ...track, duration_ms: 0, position_at: 1_000 }, 900_000)).toBe(10_000);
    expect(musicPosition(track, 900_000)).toBe(10_000);
  });
});
