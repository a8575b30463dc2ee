// Pushes about users, applied to the signed-in user's own record and spread over every other
// list that holds the user.
import type { Socket } from 'socket.io-client';
import { get } from 'svelte/store';
import type { User } from '$core/records';
import { user } from '$core/stores';
import { presenceOf, spreadPresence, spreadProfileChange, type ProfileChange, type ProfileField } from './user-fanout';
import { isChosenStatus } from './users.service';

type PushSocket = Pick<Socket, 'on' | 'off'>;
type Payload = Record<string, unknown>;

const profileFields: readonly ProfileField[] = ['display_name', 'about', 'avatar_url', 'banner_url', 'custom_status'];

function isRecord(value: unknown): value is Payload {
  return typeof value === 'object' && value !== null;
}

function setOwn(next: (current: User) => User): void {
  const current = get(user);
  if (!current) return;
  const changed = next(current);
  if (changed !== current) user.set(changed);
}

// Only the fields the push carries; one present as null clears it. A value of another type is
// not a profile text and is left out.
export function profileChangeOf(payload: Payload): ProfileChange {
  const change: ProfileChange = {};
  for (const field of profileFields) {
    if (!Object.hasOwn(payload, field)) continue;
    const value = payload[field];
    if (value === null || typeof value === 'string') change[field] = value;
  }
  return change;
}

// "user:updated" {userId, and any of the profile fields}.
export function applyUserUpdated(payload: unknown): void {
  if (!isRecord(payload)) return;
  const raw = payload.userId;
  const userId = typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : raw;
  if (typeof userId !== 'number' || !Number.isFinite(userId)) return;
  const change = profileChangeOf(payload);
  if (Object.keys(change).length === 0) return;
  setOwn((current) => (current.id === userId ? { ...current, ...change } : current));
  spreadProfileChange(userId, change);
}

// "presence:update" {userId, online, status, custom_status}. The own record keeps the status the
// user chose: others see "invisible" as "offline", which must not overwrite it here, and this
// client is online whatever another device's presence says. Every other list shows what others
// see.
export function applyPresenceUpdate(payload: unknown): void {
  if (!isRecord(payload) || typeof payload.userId !== 'number') return;
  const userId = payload.userId;
  setOwn((current) => {
    if (current.id !== userId) return current;
    const status = isChosenStatus(payload.status) ? payload.status : current.status;
    const customStatus = typeof payload.custom_status === 'string' ? payload.custom_status : current.custom_status;
    if (status === current.status && customStatus === current.custom_status) return current;
    return { ...current, status, custom_status: customStatus };
  });
  spreadPresence(userId, presenceOf(payload));
}

function bindOne(socket: PushSocket, event: string, listener: (payload: unknown) => void): () => void {
  socket.on(event, listener);
  return () => {
    socket.off(event, listener);
  };
}

export function bindUserEvents(socket: PushSocket): () => void {
  return bindOne(socket, 'user:updated', applyUserUpdated);
}

export function bindPresenceEvents(socket: PushSocket): () => void {
  return bindOne(socket, 'presence:update', applyPresenceUpdate);
}
