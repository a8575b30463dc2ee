// Pushes about users, applied to the signed-in user's own record and spread over every other
// list that holds the user.
import { get } from 'svelte/store';
import { isRecord, numberOf, toId } from '$core/api/payload';
import { bindChatPushes, type ChatPushes, type PushSocket } from '$core/api/protocol';
import type { Activity, User } from '$core/records';
import { myActivities, myActivity, user } from '$core/stores';
import {
  presenceOf,
  spreadActivities,
  spreadPresence,
  spreadProfileChange,
  type ProfileChange,
  type ProfileField,
} from './user-fanout';
import { isChosenStatus } from './users.service';

const profileFields: readonly ProfileField[] = ['display_name', 'about', 'avatar_url', 'banner_url', 'custom_status'];

function setOwn(next: (current: User) => User): void {
  const current = get(user);
  if (!current) return;
  const changed = next(current);
  if (changed !== current) user.set(changed);
}

// Only the fields the push carries; one present as null clears it. A value of another type is
// not a profile text and is left out.
export function profileChangeOf(payload: ChatPushes['user:updated']): ProfileChange {
  const change: ProfileChange = {};
  for (const field of profileFields) {
    if (!Object.hasOwn(payload, field)) continue;
    const value = payload[field];
    if (value === null || typeof value === 'string') change[field] = value;
  }
  return change;
}

// "user:updated" {userId, and any of the profile fields}.
function applyUserUpdated(payload: ChatPushes['user:updated']): void {
  const userId = toId(payload.userId);
  if (userId === null) return;
  const change = profileChangeOf(payload);
  if (Object.keys(change).length === 0) return;
  setOwn((current) => (current.id === userId ? { ...current, ...change } : current));
  spreadProfileChange(userId, change);
}

// "presence:update" {userId, online, status, custom_status}. The own record keeps the status the
// user chose: others see "invisible" as "offline", which must not overwrite it here, and this
// client is online whatever another device's presence says. Every other list shows what others
// see.
function applyPresenceUpdate(payload: ChatPushes['presence:update']): void {
  const userId = numberOf(payload.userId);
  if (userId === null) return;
  setOwn((current) => {
    if (current.id !== userId) return current;
    const status = isChosenStatus(payload.status) ? payload.status : current.status;
    const customStatus = typeof payload.custom_status === 'string' ? payload.custom_status : current.custom_status;
    if (status === current.status && customStatus === current.custom_status) return current;
    return { ...current, status, custom_status: customStatus };
  });
  spreadPresence(userId, presenceOf(payload));
}

const activityTypes: readonly string[] = ['playing', 'streaming', 'listening', 'coding', 'using'];

function isActivity(value: unknown): value is Activity {
  return (
    isRecord(value) &&
    typeof value.activity_type === 'string' &&
    activityTypes.includes(value.activity_type) &&
    typeof value.name === 'string' &&
    value.name !== ''
  );
}

// The list is `activities` when it is one, else `activity` alone when there is one, else none.
export function activitiesOf(payload: ChatPushes['activity:update']): Activity[] {
  if (Array.isArray(payload.activities)) return payload.activities.filter(isActivity);
  return isActivity(payload.activity) ? [payload.activity] : [];
}

// "activity:update" {userId, activities} or {userId, activity}: for the signed-in user the own
// stores; for everyone, the friend row and the member rows.
function applyActivityUpdate(payload: ChatPushes['activity:update']): void {
  const userId = numberOf(payload.userId);
  if (userId === null) return;
  const activities = activitiesOf(payload);
  if (get(user)?.id === userId) {
    myActivity.set(activities[0] ?? null);
    myActivities.set(activities);
  }
  spreadActivities(userId, activities);
}

export function bindActivityEvents(socket: PushSocket): () => void {
  return bindChatPushes(socket, { 'activity:update': applyActivityUpdate });
}

export function bindUserEvents(socket: PushSocket): () => void {
  return bindChatPushes(socket, { 'user:updated': applyUserUpdated, 'presence:update': applyPresenceUpdate });
}
