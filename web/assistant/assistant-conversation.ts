// The assistant panel's conversation while it is open: the history it opened with, the question
// being answered and its answer as it streams, the thinking switch and the three local commands.
// At most one answer streams at a time; a failed answer stays in the conversation, marked, and is
// never sent back.
import { get, readonly, writable } from 'svelte/store';
import { cutToLength } from '$core/text-length';
import type { ChatTurn, StreamCallbacks } from './assistant-stream';

// What the chat service takes in one question: at most 200 entries of at most 32,000 UTF-16
// units each, in a request body of at most 1 MiB (the entries' share of it, with room for the rest).
export const ASSISTANT_MAX_TURNS = 200;
export const ASSISTANT_MAX_TURN_LENGTH = 32_000;
export const ASSISTANT_MAX_TURN_BYTES = 1_000_000;

const utf8 = new TextEncoder();

// The newest part of the conversation that the service takes, oldest first: entries are taken
// from the question backwards while they fit, an entry too long is cut to its beginning, and the
// part begins with a question, as chat models expect.
export function turnsThatFit(turns: readonly ChatTurn[]): ChatTurn[] {
  const kept: ChatTurn[] = [];
  let bytes = 0;
  for (let i = turns.length - 1; i >= 0 && kept.length < ASSISTANT_MAX_TURNS; i -= 1) {
    const turn = { role: turns[i].role, content: cutToLength(turns[i].content, ASSISTANT_MAX_TURN_LENGTH) };
    const size = utf8.encode(JSON.stringify(turn)).length + 1;
    if (bytes + size > ASSISTANT_MAX_TURN_BYTES) break;
    bytes += size;
    kept.push(turn);
  }
  while (kept.length > 1 && kept[kept.length - 1].role !== 'user') kept.pop();
  return kept.reverse();
}

export interface AssistantMessage {
  role: 'user' | 'assistant';
  content: string;
  streaming?: boolean;
  error?: string;
}

export interface ConversationDeps {
  stream: (messages: readonly ChatTurn[], think: boolean, callbacks: StreamCallbacks) => { abort: () => void };
  loadHistory: () => Promise<ChatTurn[]>;
  clearHistory: () => Promise<void>;
  getThinking: () => boolean;
  setThinking: (on: boolean) => void;
  confirmClear: () => Promise<boolean>;
  emptyReply: () => string;
}

export function createAssistantConversation(deps: ConversationDeps) {
  const messages = writable<AssistantMessage[]>([]);
  const streaming = writable(false);
  const thinking = writable(deps.getThinking());
  const loaded = writable(false);
  let running: { abort: () => void } | null = null;

  const patch = (index: number, change: (m: AssistantMessage) => AssistantMessage): void =>
    messages.update((list) => list.map((m, i) => (i === index ? change(m) : m)));

  function finish(index: number, change: (m: AssistantMessage) => AssistantMessage): void {
    running = null;
    streaming.set(false);
    patch(index, change);
  }

  function setThinking(on: boolean): void {
    thinking.set(on);
    deps.setThinking(on);
  }

  async function clear(): Promise<void> {
    if (get(streaming)) return;
    if (get(messages).length > 0 && !(await deps.confirmClear())) return;
    messages.set([]);
    await deps.clearHistory();
  }

  function ask(question: string): void {
    const sent = get(messages)
      .filter((m) => !m.streaming && m.error === undefined)
      .map(({ role, content }) => ({ role, content }));
    sent.push({ role: 'user', content: question });
    messages.update((list) => [
      ...list,
      { role: 'user', content: question },
      { role: 'assistant', content: '', streaming: true },
    ]);
    const index = get(messages).length - 1;
    streaming.set(true);
    running = deps.stream(turnsThatFit(sent), get(thinking), {
      onToken: (piece) => patch(index, (m) => ({ ...m, content: m.content + piece })),
      onDone: () =>
        finish(index, ({ streaming: _s, ...m }) => ({
          ...m,
          content: m.content === '' ? deps.emptyReply() : m.content,
        })),
      onError: (text) =>
        finish(index, ({ streaming: _s, ...m }) => ({ ...m, error: text, content: m.content || text })),
    });
  }

  return {
    messages: readonly(messages),
    streaming: readonly(streaming),
    thinking: readonly(thinking),
    loaded: readonly(loaded),

    async open(): Promise<void> {
      const history = await deps.loadHistory();
      if (history.length > 0 && get(messages).length === 0) messages.set(history);
      loaded.set(true);
    },

    // True when the text was taken (the field empties).
    send(text: string): boolean {
      const question = text.trim();
      if (get(streaming) || question === '') return false;
      if (question === '/set think') setThinking(true);
      else if (question === '/set nothink') setThinking(false);
      else if (question === '/clear') void clear();
      else ask(question);
      return true;
    },

    // What arrived stays as the answer; no callback follows.
    stop(): void {
      if (!running) return;
      running.abort();
      running = null;
      streaming.set(false);
      messages.update((list) => list.map(({ streaming: _s, ...m }) => m));
    },

    clear,
    toggleThinking: (): void => setThinking(!get(thinking)),
  };
}

export type AssistantConversation = ReturnType<typeof createAssistantConversation>;
