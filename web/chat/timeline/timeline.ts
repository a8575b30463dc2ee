// The one history engine of every chat kind. A timeline is made from a source (where pages come
// from, the list store the messages live in, and the key of each
// conversation in it); it loads the newest page and older ones, shares a request between callers,
// applies the edits pushed while a page was out to that page, and brings every list it
// knows up to date again after the chat socket reconnects. The kinds (direct and group chats,
// channels) are small sources around it.
import { derived, get, readonly, writable, type Readable, type Writable } from 'svelte/store';
import { failureText } from '$core/report-error';
import { setIfChanged } from '$core/store-maps';
import {
  appendUnique,
  applyChanges,
  changeInLists,
  mergeNewest,
  mergePage,
  type Identified,
  type MessageChange,
} from './message-lists';
import { isRawMessage, type RawMessage } from './message-normalise';

export const historyPageSize = 50;

export interface HistoryState {
  // 'error' after a failed page, until a retry starts; the view then offers the retry instead
  // of showing the start of the conversation.
  status: 'loading' | 'ready' | 'error';
  // The newest page has been merged in; older ones come through `loadOlder`.
  loaded: boolean;
  hasMore: boolean;
  error: string | null;
}

export const notLoaded: HistoryState = { status: 'ready', loaded: false, hasMore: false, error: null };

// A page as the service answers it: `messages` oldest first.
export type PageAnswer = { readonly messages?: unknown; readonly hasMore?: unknown } | undefined;

export interface TimelineSource<T, M extends Identified, K extends PropertyKey> {
  // The console lines of a failed newest and older page, with the kind's tag.
  warnings: { newest: string; older: string };
  list: Writable<Readonly<Record<K, M[]>>>;
  key(target: T): K;
  // The newest page, or the one before the message `before`.
  fetchPage(target: T, before: number | undefined): Promise<PageAnswer>;
  normalize(raw: RawMessage): M;
  // Messages of a newest page that are newer than all the list held: the ones pushed while the
  // socket was down.
  arrivedMeanwhile?(target: T, messages: readonly M[]): void;
}

// One conversation of a timeline as a view shows it.
export interface Feed<M> {
  messages: Readable<readonly M[]>;
  history: Readable<HistoryState>;
  loadOlder(): Promise<boolean>;
  retry(): Promise<void>;
}

// One request per conversation at a time: a caller asking meanwhile shares the running one.
// `clear` forgets the running ones; what they bring afterwards changes nothing.
function createLoads<K, R>() {
  const running = new Map<K, { done: Promise<R> }>();
  return {
    run(key: K, start: (current: () => boolean) => Promise<R>): Promise<R> {
      const existing = running.get(key);
      if (existing) return existing.done;
      const entry = {} as { done: Promise<R> };
      const current = (): boolean => running.get(key) === entry;
      running.set(key, entry);
      entry.done = start(current).finally(() => {
        if (current()) running.delete(key);
      });
      return entry.done;
    },
    clear: () => running.clear(),
  };
}

export function createTimeline<T, M extends Identified, K extends PropertyKey>(source: TimelineSource<T, M, K>) {
  const history = writable<Readonly<Record<K, HistoryState>>>({} as Record<K, HistoryState>);
  // Every conversation this timeline has written a list or a state for, by key.
  const targets = new Map<K, T>();
  const newestLoads = createLoads<K, void>();
  const olderLoads = createLoads<K, boolean>();
  // Edits, deletions and reactions pushed while a page is out; the page was read before them.
  const pendingPages = new Set<{ key: K; changes: Map<number, MessageChange<M>[]> }>();

  const stateOf = (key: K): HistoryState => get(history)[key] ?? notLoaded;
  const setState = (key: K, patch: Partial<HistoryState>): void =>
    history.update((map) => ({ ...map, [key]: { ...(map[key] ?? notLoaded), ...patch } }));
  const listOf = (key: K): readonly M[] => get(source.list)[key] ?? [];
  const keyOf = (target: T): K => {
    const key = source.key(target);
    targets.set(key, target);
    return key;
  };

  async function fetchPage(target: T, key: K, before?: number): Promise<{ page: M[]; hasMore: boolean }> {
    const pending = { key, changes: new Map<number, MessageChange<M>[]>() };
    pendingPages.add(pending);
    try {
      const answer = await source.fetchPage(target, before);
      const raw = Array.isArray(answer?.messages) ? answer.messages.filter(isRawMessage) : [];
      return { page: applyChanges(raw.map(source.normalize), pending.changes), hasMore: Boolean(answer?.hasMore) };
    } finally {
      pendingPages.delete(pending);
    }
  }

  // The newest page, merged into whatever the list holds. A list already loaded is refreshed
  // quietly: no loading state, and a failure leaves it as it was, unless it cut off an older
  // page, which then offers its retry.
  function loadNewest(target: T): Promise<void> {
    const key = keyOf(target);
    return newestLoads.run(key, async (current) => {
      const refresh = stateOf(key).loaded;
      if (!refresh) setState(key, { status: 'loading', error: null });
      // Pushes arrive before the answers sent after them, so a page message newer than all the
      // list held when the page was asked for, and not pushed since, was missed while the socket
      // was down.
      const newestBefore = listOf(key).at(-1)?.id;
      try {
        const { page, hasMore } = await fetchPage(target, key);
        if (!current()) return;
        const held = listOf(key);
        const merged = mergeNewest(held, page, hasMore);
        source.list.update((map) => ({ ...map, [key]: merged.list }));
        // A refresh that joins what the list held keeps what is known of the older pages.
        const hasOlder = refresh && merged.joined ? stateOf(key).hasMore : hasMore;
        setState(key, { status: 'ready', loaded: true, hasMore: hasOlder, error: null });
        if (newestBefore !== undefined) {
          const pushed = new Set(held.map((m) => m.id));
          const arrived = page.filter((m) => m.id > newestBefore && !pushed.has(m.id));
          if (arrived.length > 0) source.arrivedMeanwhile?.(target, arrived);
        }
      } catch (error) {
        console.warn(source.warnings.newest, failureText(error));
        if (current() && (!refresh || stateOf(key).status === 'loading')) {
          setState(key, { status: 'error', error: failureText(error) });
        }
      }
    });
  }

  // Opening a conversation: a list that pushes began before it was ever shown still lacks its history.
  async function ensureLoaded(target: T): Promise<void> {
    if (!stateOf(keyOf(target)).loaded) await loadNewest(target);
  }

  // Whether older messages may remain. A conversation never loaded gets its first page.
  async function loadOlder(target: T): Promise<boolean> {
    const key = keyOf(target);
    const state = stateOf(key);
    const list = listOf(key);
    if (!state.loaded || (list.length === 0 && state.hasMore)) {
      await loadNewest(target);
      return stateOf(key).loaded;
    }
    if (list.length === 0 || !state.hasMore) return false;
    return olderLoads.run(key, async (current) => {
      setState(key, { status: 'loading', error: null });
      try {
        const { page, hasMore } = await fetchPage(target, key, list[0].id);
        if (!current()) return false;
        if (page.length === 0) {
          setState(key, { status: 'ready', hasMore: false });
          return false;
        }
        source.list.update((map) => ({ ...map, [key]: mergePage(map[key], page) }));
        setState(key, { status: 'ready', hasMore });
        return hasMore;
      } catch (error) {
        console.warn(source.warnings.older, failureText(error));
        if (current()) setState(key, { status: 'error', error: failureText(error) });
        return false;
      }
    });
  }

  // The retry the view offers after a failed page: the newest page again, or the older one.
  async function retry(target: T): Promise<void> {
    if (stateOf(keyOf(target)).loaded) await loadOlder(target);
    else await loadNewest(target);
  }

  // True when the message was new to the list.
  function append(target: T, message: M): boolean {
    const key = keyOf(target);
    const map = get(source.list);
    const list = appendUnique(map[key], message);
    if (list === map[key]) return false;
    source.list.set({ ...map, [key]: list });
    return true;
  }

  // A pushed change to one message: in the list of `target` only, or, without one, wherever the
  // message is. Pages still out get it too.
  function change(messageId: number, apply: MessageChange<M>, target?: T): void {
    const key = target === undefined ? undefined : keyOf(target);
    setIfChanged(source.list, (map) =>
      changeInLists(map, key === undefined ? (Object.keys(map) as K[]) : [key], messageId, apply),
    );
    for (const pending of pendingPages) {
      if (key !== undefined && pending.key !== key) continue;
      pending.changes.set(messageId, [...(pending.changes.get(messageId) ?? []), apply]);
    }
  }

  // After a reconnection: every conversation with a list or a state fetches its newest page,
  // since what was pushed while the socket was down never arrived. Requests sent before the drop
  // will never be answered, so none is shared with the new connection.
  async function refreshAll(): Promise<void> {
    newestLoads.clear();
    olderLoads.clear();
    await Promise.all([...targets.values()].map(loadNewest));
  }

  function feed(target: T): Feed<M> {
    const key = source.key(target);
    return {
      messages: derived(source.list, (map): readonly M[] => map[key] ?? []),
      history: derived(history, (map) => map[key] ?? notLoaded),
      loadOlder: () => loadOlder(target),
      retry: () => retry(target),
    };
  }

  // Sign-out: the lists are reset with the account's stores; this forgets the rest.
  function reset(): void {
    targets.clear();
    newestLoads.clear();
    olderLoads.clear();
    pendingPages.clear();
    history.set({} as Record<K, HistoryState>);
  }

  return {
    history: readonly(history) as Readable<Readonly<Record<K, HistoryState>>>,
    feed,
    loadNewest,
    ensureLoaded,
    loadOlder,
    retry,
    append,
    change,
    refreshAll,
    reset,
  };
}

export type Timeline<T, M extends Identified, K extends PropertyKey> = ReturnType<typeof createTimeline<T, M, K>>;
