import { get, type Readable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel, FriendRow, FriendRequestRow, Server } from './records';
import * as stores from './stores';

// Every value a store emits, in order, until the test ends.
function collect<T>(store: Readable<T>): { values: T[]; stop: () => void } {
  const values: T[] = [];
  const stop = store.subscribe((v) => values.push(v));
  return { values, stop };
}

function friend(id: number, name: string, online: boolean, status: FriendRow['status'] = 'online'): FriendRow {
  return {
    id,
    username: name.toLowerCase(),
    display_name: name,
    avatar_url: null,
    banner_url: null,
    about: null,
    status,
    online,
    custom_status: null,
    activity: null,
    activities: [],
    badges: [],
    nickname: null,
  };
}

const server = (id: number): Server => ({
  id,
  name: `S${id}`,
  owner_id: 1,
  icon_url: null,
  banner_url: null,
  vanity_code: null,
  permission_bits: '0',
});

const channel = (id: number): Channel => ({
  id,
  type: 'text',
  name: `c${id}`,
  topic: null,
  slowmode_seconds: 0,
  nsfw: false,
  user_limit: 0,
  category_id: null,
});

afterEach(() => {
  stores.resetAccountStores();
  stores.toasts.clear();
});

describe('chat key', () => {
  it.each([
    [null, ''],
    [{ kind: 'dm', userId: 42 }, 'dm:42'],
    [{ kind: 'group', groupId: 7 }, 'group:7'],
    [{ kind: 'e2ee', convId: 3 }, 'e2ee:3'],
  ] as const)('%j gives %s', (target, key) => {
    expect(stores.chatKey(target)).toBe(key);
  });
});

describe('friend lists', () => {
  it('online friends exclude offline status and sort by name; all friends put online first', () => {
    const online = collect(stores.onlineFriends);
    const sorted = collect(stores.sortedFriends);
    const zed = friend(1, 'Zed', true);
    const amy = friend(2, 'amy', true);
    const bob = friend(3, 'Bob', false, 'offline');
    const ghost = friend(4, 'Ghost', true, 'offline');
    stores.friends.set([zed, bob, amy, ghost]);
    expect(online.values.map((rows) => rows.map((f) => f.id))).toEqual([[], [2, 1]]);
    expect(sorted.values.at(-1)!.map((f) => f.display_name)).toEqual(['amy', 'Ghost', 'Zed', 'Bob']);
    online.stop();
    sorted.stop();
  });

  it('requests split by type in stored order', () => {
    const row = (id: number, type: FriendRequestRow['type']) => ({ ...friend(id, `U${id}`, true), type });
    stores.friendRequests.set([row(1, 'outgoing'), row(2, 'incoming'), row(3, 'incoming')]);
    expect(get(stores.incomingRequests).map((r) => r.id)).toEqual([2, 3]);
    expect(get(stores.outgoingRequests).map((r) => r.id)).toEqual([1]);
  });
});

describe('server selection', () => {
  it('active server, channels and channel follow the selection and never cross servers', () => {
    const active = collect(stores.activeChannel);
    stores.servers.set([server(1), server(2)]);
    stores.channelsByServer.set({ 1: [channel(11), channel(12)], 2: [channel(21)] });
    stores.categoriesByServer.set({ 1: [{ id: 5, name: 'General' }] });
    stores.activeServerId.set(1);
    stores.activeChannelId.set(12);
    expect(get(stores.activeServer)?.id).toBe(1);
    expect(get(stores.activeCategories)).toEqual([{ id: 5, name: 'General' }]);
    stores.activeServerId.set(2);
    expect(get(stores.activeChannels).map((c) => c.id)).toEqual([21]);
    expect(get(stores.activeCategories)).toEqual([]);
    stores.activeServerId.set(99);
    expect(get(stores.activeServer)).toBeNull();
    expect(active.values.map((c) => c?.id ?? null)).toEqual([null, 12, null]);
    active.stop();
  });
});

describe('account reset', () => {
  it('puts every per-account store back and keeps page-wide state', () => {
    stores.authToken.set('t');
    stores.servers.set([server(1)]);
    stores.activeServerId.set(1);
    stores.channelMessages.set({ 11: [] });
    stores.activeChat.set({ kind: 'dm', userId: 2 });
    stores.bannedInfo.set({ reason: null });
    stores.view.set('main');
    stores.resetAccountStores();
    expect(get(stores.authToken)).toBeNull();
    expect(get(stores.servers)).toEqual([]);
    expect(get(stores.activeServerId)).toBeNull();
    expect(get(stores.channelMessages)).toEqual({});
    expect(get(stores.activeChat)).toBeNull();
    expect(get(stores.bannedInfo)).toEqual({ reason: null });
    expect(get(stores.view)).toBe('main');
    stores.bannedInfo.set(null);
    stores.view.set('loading');
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('expire after their time to live, 4 s by default; 0 stays until dismissed', () => {
    const seen = collect(stores.toasts);
    const ids = (list: readonly { id: number }[]) => list.map((t) => t.id);
    const a = stores.toasts.push({ kind: 'danger', message: 'Failed' });
    const b = stores.toasts.push({ kind: 'info', message: 'Sticky', ttlMs: 0 });
    const c = stores.toasts.push({ kind: 'warning', message: 'Slow', ttlMs: 6_000 });
    expect(b).toBe(a + 1);
    expect(get(stores.toasts)[0]).toEqual({ id: a, kind: 'danger', message: 'Failed', ttlMs: 4_000 });
    vi.advanceTimersByTime(4_000);
    stores.toasts.dismiss(c);
    vi.advanceTimersByTime(60_000);
    stores.toasts.dismiss(b);
    expect(seen.values.map(ids)).toEqual([[], [a], [a, b], [a, b, c], [b, c], [b], []]);
    seen.stop();
  });

  it('dismissing an absent id keeps the same list', () => {
    stores.toasts.push({ kind: 'success', message: 'Saved', ttlMs: 0 });
    const before = get(stores.toasts);
    stores.toasts.dismiss(12345);
    expect(get(stores.toasts)).toBe(before);
  });
});

describe('direct-message profile rail preference', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
    localStorage.clear();
  });

  it.each([
    [null, true, '1'],
    ['0', false, '0'],
    ['1', true, '1'],
    ['yes', false, '0'],
  ])('stored %s starts %s and is written back as %s', async (stored, initial, written) => {
    if (stored !== null) localStorage.setItem('kavro.dmProfileRail', stored);
    vi.resetModules();
    const fresh = await import('./stores');
    expect(get(fresh.dmProfileRailOpen)).toBe(initial);
    expect(localStorage.getItem('kavro.dmProfileRail')).toBe(written);
    fresh.toggleDmProfileRail();
    expect(localStorage.getItem('kavro.dmProfileRail')).toBe(initial ? '0' : '1');
  });

  it('without storage starts open and still toggles', async () => {
    vi.stubGlobal('localStorage', {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    vi.resetModules();
    const fresh = await import('./stores');
    expect(get(fresh.dmProfileRailOpen)).toBe(true);
    fresh.toggleDmProfileRail();
    expect(get(fresh.dmProfileRailOpen)).toBe(false);
  });
});
