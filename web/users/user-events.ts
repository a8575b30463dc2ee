// Pushes about users, applied to the signed-in user's own record and spread over every other
// list that holds the user.
import { get } from 'svelte/store';
import { numberOf, toId } from '$core/api/payload';
import { bindChatPushes, type ChatPushes, type PushSocket } from '$core/api/protocol';
import type { User } from '$core/records';
import { user } from '$core/stores';
import { presenceOf, spreadPresence, spreadProfileChange, type ProfileChange, type ProfileField } from './user-fanout';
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

export function bindUserEvents(socket: PushSocket): () => void {
  return bindChatPushes(socket, { 'user:updated': applyUserUpdated, 'presence:update': applyPresenceUpdate });
}
