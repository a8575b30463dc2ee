import { get, writable } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '$core/testing/ack-socket';
import { collect } from '$core/testing/collect';
import type { RawMessage } from './message-normalise';
import { createTimeline, notLoaded, type HistoryState, type PageAnswer } from './timeline';

interface Note {
  id: number;
  content: string;
}

// A page as the service sends it, oldest first.
const page = (ids: number[], hasMore = false, edits: Record<number, string> = {}): PageAnswer => ({
  messages: ids.map((id) => ({ id, content: edits[id] ?? `m${id}` })),
  hasMore,
});
const note = (id: number, content = `m${id}`): Note => ({ id, content });

// Conversations 'a' and 'b' over a source whose page requests wait for `answer`, oldest first.
function fakeSource() {
  const list = writable<Readonly<Record<string, Note[]>>>({});
  const requests: [string, number?][] = [];
  const pending: { settle: (answer: PageAnswer | Error) => void }[] = [];
  const arrived: [string, number[]][] = [];
  const timeline = createTimeline<string, Note, string>({
    warnings: { newest: '[notes] newest failed:', older: '[notes] older failed:' },
    list,
    key: (target) => target,
    fetchPage: (target, before) => {
      requests.push(before === undefined ? [target] : [target, before]);
      return new Promise((resolve, reject) =>
        pending.push({ settle: (answer) => (answer instanceof Error ? reject(answer) : resolve(answer)) }),
      );
    },
    normalize: (raw: RawMessage) => ({ id: raw.id, content: String(raw.content) }),
    arrivedMeanwhile: (target, messages) => arrived.push([target, messages.map((m) => m.id)]),
  });
  return {
    timeline,
    list,
    requests,
    arrived,
    async answer(...answers: (PageAnswer | Error)[]) {
      for (const answer of answers) {
        const next = pending.shift();
        if (!next) throw new Error('no page request is out');
        next.settle(answer);
      }
      await flush();
    },
    // A conversation whose newest page is loaded.
    async loaded(target: string, ids: number[], hasMore = true) {
      const loading = timeline.loadNewest(target);
      await this.answer(page(ids, hasMore));
      await loading;
      requests.length = 0;
    },
  };
}
type Fake = ReturnType<typeof fakeSource>;

// A message as the list shows it: its id, with its content where that was changed.
const shown = (m: Note): number | string => (m.content === `m${m.id}` ? m.id : `${m.id} ${m.content}`);
const ready = (hasMore: boolean): HistoryState => ({ status: 'ready', loaded: true, hasMore, error: null });

interface Case {
  name: string;
  run: (f: Fake) => Promise<unknown>;
  // Each conversation's list after the run.
  lists: Record<string, (number | string)[]>;
  // The page requests the run made, as [conversation, before].
  requests: [string, number?][];
  // What the run resolved to, where it says something.
  result?: unknown;
  // Conversation 'a' at the end, and every status it went through.
  state?: HistoryState;
  statuses?: (HistoryState['status'] | undefined)[];
  arrived?: [string, number[]][];
  warned?: [string, string][];
}

const cases: Case[] = [
  // Paging.
  {
    name: 'the first page merges into messages pushed while it loaded',
    run: async (f) => {
      const opening = f.timeline.loadNewest('a');
      f.timeline.append('a', note(103));
      await f.answer(page([101, 102], true));
      await opening;
    },
    lists: { a: [101, 102, 103] },
    requests: [['a']],
    state: ready(true),
    statuses: [undefined, 'loading', 'ready'],
    arrived: [],
  },
  {
    name: 'edits, reactions and deletions pushed while a page is out apply to the page it brings',
    run: async (f) => {
      const loading = f.timeline.loadNewest('a');
      f.timeline.change(11, (m) => ({ ...m, content: 'fixed' }));
      f.timeline.change(11, (m) => ({ ...m, content: `${m.content}+🔥` }));
      f.timeline.change(12, () => null);
      // A change named for another conversation leaves this page alone.
      f.timeline.change(13, () => null, 'b');
      await f.answer(page([11, 12, 13]));
      await loading;
    },
    lists: { a: ['11 fixed+🔥', 13] },
    requests: [['a']],
  },
  {
    name: 'a conversation that pushes began loads its history on its first opening only',
    run: async (f) => {
      f.timeline.append('a', note(120));
      const first = f.timeline.ensureLoaded('a');
      await f.answer(page([118, 119, 120]));
      await first;
      await f.timeline.ensureLoaded('a');
    },
    lists: { a: [118, 119, 120] },
    requests: [['a']],
    state: ready(false),
  },
  {
    name: 'older pages go in front, and say whether more remain',
    run: async (f) => {
      await f.loaded('a', [60, 61]);
      const older = f.timeline.loadOlder('a');
      await f.answer(page([58, 59], true));
      return older;
    },
    lists: { a: [58, 59, 60, 61] },
    requests: [['a', 60]],
    result: true,
    state: ready(true),
  },
  {
    name: 'an empty older page ends the history, and nothing more is asked',
    run: async (f) => {
      await f.loaded('a', [60, 61]);
      const older = f.timeline.loadOlder('a');
      await f.answer(page([], true));
      return [await older, await f.timeline.loadOlder('a')];
    },
    lists: { a: [60, 61] },
    requests: [['a', 60]],
    result: [false, false],
    state: ready(false),
  },
  {
    name: 'asking for older messages of a conversation never loaded loads its newest page',
    run: async (f) => {
      const first = f.timeline.loadOlder('a');
      await f.answer(page([150, 151], true));
      return first;
    },
    lists: { a: [150, 151] },
    requests: [['a']],
    result: true,
    state: ready(true),
  },
  {
    name: 'callers asking at once share one request',
    run: async (f) => {
      await f.loaded('a', [60]);
      const both = Promise.all([f.timeline.loadNewest('a'), f.timeline.ensureLoaded('b'), f.timeline.loadNewest('b')]);
      const older = Promise.all([f.timeline.loadOlder('a'), f.timeline.loadOlder('a')]);
      await f.answer(page([60, 61], true), page([5]), page([59], true));
      await both;
      return older;
    },
    lists: { a: [59, 60, 61], b: [5] },
    requests: [['a'], ['b'], ['a', 60]],
    result: [true, true],
  },
  {
    name: 'entries of a page that are not messages are left out',
    run: async (f) => {
      const loading = f.timeline.loadNewest('a');
      await f.answer({ messages: [{ id: 1, content: 'm1' }, { id: 'two' }, null, { id: Number.NaN }] });
      await loading;
      const junk = f.timeline.loadNewest('b');
      await f.answer({ messages: 'none' } as PageAnswer);
      await junk;
    },
    lists: { a: [1], b: [] },
    requests: [['a'], ['b']],
    state: ready(false),
  },

  // Live appends and changes.
  {
    name: 'a pushed message goes in at its id, once',
    run: async (f) => [4, 2, 3, 2].map((id) => f.timeline.append('a', note(id))),
    lists: { a: [2, 3, 4] },
    requests: [],
    result: [true, true, true, false],
  },
  {
    name: 'a change named for a conversation changes only its list; one named for none changes every list',
    run: async (f) => {
      f.list.set({ a: [note(1), note(2)], b: [note(1)] });
      f.timeline.change(1, (m) => ({ ...m, content: 'here' }), 'a');
      f.timeline.change(2, () => null, 'b');
      f.timeline.change(1, (m) => ({ ...m, content: `${m.content}!` }));
    },
    lists: { a: ['1 here!', 2], b: ['1 m1!'] },
    requests: [],
  },
  {
    name: 'a change for a message no list holds leaves the lists as they were, creating none',
    run: async (f) => {
      f.list.set({ a: [note(1)] });
      const before = get(f.list);
      f.timeline.change(1, () => null, 'b');
      f.timeline.change(9, () => null);
      return get(f.list) === before;
    },
    lists: { a: [1] },
    requests: [],
    result: true,
  },

  // Failures.
  {
    name: 'a failed first page is an error with a retry, never an empty conversation',
    run: async (f) => {
      const opening = f.timeline.loadNewest('a');
      await f.answer(new Error('Database busy'));
      await opening;
      const retry = f.timeline.retry('a');
      await f.answer(page([]));
      await retry;
    },
    lists: { a: [] },
    requests: [['a'], ['a']],
    state: ready(false),
    statuses: [undefined, 'loading', 'error', 'loading', 'ready'],
    warned: [['[notes] newest failed:', 'Database busy']],
  },
  {
    name: 'a failed older page keeps the list and offers its retry, which asks for that page again',
    run: async (f) => {
      await f.loaded('a', [150, 151]);
      const failed = f.timeline.loadOlder('a');
      await f.answer(new Error('Try later'));
      const afterFailure = [await failed, get(f.timeline.history).a];
      const retry = f.timeline.retry('a');
      await f.answer(page([148, 149], true));
      await retry;
      return afterFailure;
    },
    lists: { a: [148, 149, 150, 151] },
    requests: [
      ['a', 150],
      ['a', 150],
    ],
    result: [false, { status: 'error', loaded: true, hasMore: true, error: 'Try later' }],
    state: ready(true),
    warned: [['[notes] older failed:', 'Try later']],
  },
  {
    name: 'answers that arrive after sign-out are dropped',
    run: async (f) => {
      const loading = Promise.all([f.timeline.loadNewest('a'), f.timeline.ensureLoaded('a')]);
      f.timeline.reset();
      await f.answer(page([1]));
      await loading;
      return get(f.timeline.history);
    },
    lists: {},
    requests: [['a']],
    result: {},
  },

  // After a reconnection.
  {
    name: 'every conversation with a list fetches its newest page; what is newer than the list arrived meanwhile',
    run: async (f) => {
      await f.loaded('a', [10, 11]);
      f.timeline.append('b', note(20));
      const statuses = collect(f.timeline.history);
      const refreshed = f.timeline.refreshAll();
      await f.answer(page([10, 11, 12, 13], true), page([19, 20, 21]));
      await refreshed;
      return new Set(statuses.map((s) => s.a?.status));
    },
    lists: { a: [10, 11, 12, 13], b: [19, 20, 21] },
    requests: [['a'], ['b']],
    // A loaded conversation is refreshed quietly: it never shows the loading state again.
    result: new Set(['ready']),
    state: ready(true),
    arrived: [
      ['a', [12, 13]],
      ['b', [21]],
    ],
  },
  {
    name: 'a refresh drops what was deleted meanwhile, keeps what came after the page was read, and tells what was missed',
    run: async (f) => {
      await f.loaded('a', [10, 11, 12]);
      const refreshed = f.timeline.refreshAll();
      f.timeline.append('a', note(14));
      await f.answer(page([10, 12, 13], true, { 12: 'edited' }));
      await refreshed;
    },
    lists: { a: [10, '12 edited', 13, 14] },
    requests: [['a']],
    // 13 was missed while the socket was down; 14 was pushed, and counted, while the page was out.
    arrived: [['a', [13]]],
  },
  {
    name: 'after a long drop the list starts again at the newest page, and pages the gap in from there',
    run: async (f) => {
      await f.loaded('a', [10, 11]);
      const refreshed = f.timeline.refreshAll();
      await f.answer(page([100, 101], true));
      await refreshed;
      const older = f.timeline.loadOlder('a');
      await f.answer(page([11, 99], true));
      return older;
    },
    lists: { a: [11, 99, 100, 101] },
    requests: [['a'], ['a', 100]],
    result: true,
  },
  {
    name: 'a refresh of a list whose older pages were done keeps them done while the two join',
    run: async (f) => {
      await f.loaded('a', [10, 11], false);
      const refreshed = f.timeline.refreshAll();
      await f.answer(page([11, 12], true));
      await refreshed;
    },
    lists: { a: [10, 11, 12] },
    requests: [['a']],
    state: ready(false),
  },
  {
    name: 'a failed refresh leaves a loaded conversation as it was',
    run: async (f) => {
      await f.loaded('a', [10]);
      const refreshed = f.timeline.refreshAll();
      await f.answer(new Error('busy'));
      await refreshed;
    },
    lists: { a: [10] },
    requests: [['a']],
    state: ready(true),
    warned: [['[notes] newest failed:', 'busy']],
  },
  {
    name: 'a request cut off by the drop is not waited for; its late answer changes nothing, and the cut-off page offers its retry',
    run: async (f) => {
      await f.loaded('a', [60]);
      const older = f.timeline.loadOlder('a');
      const refreshed = f.timeline.refreshAll();
      await f.answer(page([58]), new Error('gone again'));
      return [await older, await refreshed];
    },
    lists: { a: [60] },
    requests: [['a', 60], ['a']],
    result: [false, undefined],
    state: { status: 'error', loaded: true, hasMore: true, error: 'gone again' },
    warned: [['[notes] newest failed:', 'gone again']],
  },
];

describe('the timeline', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const { lists, requests, state, statuses, arrived, warned } = c;
    const f = fakeSource();
    const seen = collect(f.timeline.history);
    const outcome = await c.run(f);
    expect(Object.fromEntries(Object.entries(get(f.list)).map(([key, list]) => [key, list.map(shown)]))).toEqual(lists);
    expect(f.requests).toEqual(requests);
    if ('result' in c) expect(outcome).toEqual(c.result);
    if (state) expect(get(f.timeline.history).a).toEqual(state);
    if (statuses) expect(seen.map((s) => s.a?.status)).toEqual(statuses);
    if (arrived) expect(f.arrived).toEqual(arrived);
    expect(vi.mocked(console.warn).mock.calls).toEqual(warned ?? []);
  });

  it('gives each conversation a feed of its list and state, paging and retrying that conversation', async () => {
    const f = fakeSource();
    const feed = f.timeline.feed('a');
    const messages = collect(feed.messages);
    const loading = feed.retry();
    await f.answer(page([60, 61], true));
    await loading;
    const older = feed.loadOlder();
    await f.answer(page([59]));
    expect(await older).toBe(false);
    expect(messages.map((list) => list.map(shown))).toEqual([[], [60, 61], [59, 60, 61]]);
    expect(get(feed.history)).toEqual(ready(false));
    expect([get(f.timeline.feed('b').messages), get(f.timeline.feed('b').history)]).toEqual([[], notLoaded]);
    expect(f.requests).toEqual([['a'], ['a', 60]]);
  });
});
