// Typing notices in direct chats, groups and text channels. Outgoing: at most one
// "typing:start" per conversation every 3 s while the user types, and a "typing:stop" after a
// 3.5 s pause or a send. Incoming: the service's "typing:update" pushes, one store per chat
// kind, each entry forgotten 6 s after its last start unless refreshed.
import type { Socket } from 'socket.io-client';
import { get, readonly, writable, type Readable, type Writable } from 'svelte/store';
import { bindChatPushes, type ChatPushes, type ChatTargetKind } from '$core/api/protocol';
import { getSocket as chatSocket } from '$core/api/sockets';
import { appController } from '$core/session/app-controller';
import { friends, groupMembersByGroup, serverMembersByServer, user } from '$core/stores';

export type TypingKind = ChatTargetKind;

export interface TypingEntry {
  // The label shown: the display name where known.
  username: string;
  expiresAt: number;
}

// Conversation (the partner's user id, the group id or the channel id) → user id → entry; the
// inner map keeps the order in which the users started typing.
export type TypingMap = ReadonlyMap<number, ReadonlyMap<number, TypingEntry>>;

export const typingStartIntervalMs = 3_000;
export const typingStopAfterMs = 3_500;
export const typingEntryLifeMs = 6_000;
export const typingSweepMs = 1_000;

const KINDS: readonly TypingKind[] = ['dm', 'group', 'channel'];

export interface TypingDeps {
  getSocket: () => Pick<Socket, 'emit' | 'on' | 'off'>;
  now: () => number;
}

interface SendState {
  lastSentAt: number;
  stopTimer: ReturnType<typeof setTimeout> | null;
}

interface Named {
  id: number;
  username?: string | null;
  display_name?: string | null;
}

// The signed-in user, friends, then members of every loaded group and server; no nicknames.
export function typingDisplayName(userId: number): string {
  const groups = Object.values(get(groupMembersByGroup)).flat();
  const members = Object.values(get(serverMembersByServer)).flat();
  const me = get(user);
  const candidates: readonly (readonly Named[])[] = [me ? [me] : [], get(friends), groups, members];
  for (const list of candidates) {
    const found = list.find((row) => row.id === userId);
    if (found) return found.display_name || found.username || String(userId);
  }
  return String(userId);
}

// The entries of one conversation, in the order their users started typing.
export function typersIn(map: TypingMap, conversationId: number | null | undefined): TypingEntry[] {
  if (conversationId === null || conversationId === undefined) return [];
  return [...(map.get(conversationId)?.values() ?? [])];
}

const isTargetId = (id: unknown): id is number => typeof id === 'number' && Number.isFinite(id) && id !== 0;

export function createTyping(deps: TypingDeps) {
  const stores: Record<TypingKind, Writable<TypingMap>> = {
    dm: writable(new Map()),
    group: writable(new Map()),
    channel: writable(new Map()),
  };
  const views: Record<TypingKind, Readable<TypingMap>> = {
    dm: readonly(stores.dm),
    group: readonly(stores.group),
    channel: readonly(stores.channel),
  };
  const sendStates = new Map<string, SendState>();
  let bound = false;

  const kindOf = (kind: string): TypingKind => (kind === 'dm' || kind === 'group' ? kind : 'channel');

  function emit(event: 'typing:start' | 'typing:stop', kind: TypingKind, targetId: number): void {
    try {
      deps.getSocket().emit(event, { type: kind, targetId });
    } catch {
      // A typing notice is best effort.
    }
  }

  function sendStateOf(kind: TypingKind, targetId: number): SendState {
    const key = `${kind}:${targetId}`;
    let state = sendStates.get(key);
    if (!state) {
      state = { lastSentAt: 0, stopTimer: null };
      sendStates.set(key, state);
    }
    return state;
  }

  function noteTyping(kind: TypingKind, targetId: number): void {
    if (!isTargetId(targetId)) return;
    const state = sendStateOf(kind, targetId);
    const now = deps.now();
    if (now - state.lastSentAt >= typingStartIntervalMs) {
      state.lastSentAt = now;
      emit('typing:start', kind, targetId);
    }
    if (state.stopTimer !== null) clearTimeout(state.stopTimer);
    state.stopTimer = setTimeout(() => {
      state.stopTimer = null;
      state.lastSentAt = 0;
      emit('typing:stop', kind, targetId);
    }, typingStopAfterMs);
  }

  function stopTyping(kind: TypingKind, targetId: number): void {
    if (!isTargetId(targetId)) return;
    const state = sendStateOf(kind, targetId);
    if (state.stopTimer !== null) clearTimeout(state.stopTimer);
    state.stopTimer = null;
    state.lastSentAt = 0;
    emit('typing:stop', kind, targetId);
  }

  function applyTypingUpdate({ userId, targetId, type, typing }: ChatPushes['typing:update']): void {
    if (typeof userId !== 'number' || !Number.isFinite(userId)) return;
    if (typeof targetId !== 'number' || !Number.isFinite(targetId)) return;
    if (!KINDS.includes(type as TypingKind)) return;
    if (userId === get(user)?.id) return;
    // A direct chat is the sender's, whatever target the push names.
    const conversationId = type === 'dm' ? userId : targetId;
    const store = stores[kindOf(type as TypingKind)];
    const map = get(store);
    const inner = new Map(map.get(conversationId) ?? []);
    if (typing === true) {
      inner.set(userId, { username: typingDisplayName(userId), expiresAt: deps.now() + typingEntryLifeMs });
    } else if (!inner.delete(userId)) {
      return;
    }
    const next = new Map(map);
    if (inner.size > 0) next.set(conversationId, inner);
    else next.delete(conversationId);
    store.set(next);
  }

  function sweep(): void {
    const now = deps.now();
    for (const store of Object.values(stores)) {
      const map = get(store);
      let next: Map<number, ReadonlyMap<number, TypingEntry>> | null = null;
      for (const [conversationId, inner] of map) {
        const kept = [...inner].filter(([, entry]) => entry.expiresAt > now);
        if (kept.length === inner.size) continue;
        next ??= new Map(map);
        if (kept.length > 0) next.set(conversationId, new Map(kept));
        else next.delete(conversationId);
      }
      if (next) store.set(next);
    }
  }

  // Once per page: the handler and the sweep outlive sign-outs (the socket is reused).
  function initTypingEvents(): void {
    if (bound) return;
    bound = true;
    bindChatPushes(deps.getSocket(), { 'typing:update': applyTypingUpdate });
    setInterval(sweep, typingSweepMs);
  }

  // Sign-out: no stop of the old account may reach the next one's connection, and no typer stays.
  function reset(): void {
    for (const state of sendStates.values()) if (state.stopTimer !== null) clearTimeout(state.stopTimer);
    sendStates.clear();
    for (const store of Object.values(stores)) store.set(new Map());
  }

  return {
    typingByConversation: views.dm,
    typingByGroup: views.group,
    typingByChannel: views.channel,
    typingStoreFor: (kind: string): Readable<TypingMap> => views[kindOf(kind)],
    initTypingEvents,
    noteTyping,
    stopTyping,
    reset,
  };
}

export type Typing = ReturnType<typeof createTyping>;

export const typing: Typing = createTyping({ getSocket: chatSocket, now: () => Date.now() });
appController.onSignOut(typing.reset);
