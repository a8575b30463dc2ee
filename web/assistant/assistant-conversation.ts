// The assistant panel's conversation while it is open: the history it opened with, the question
// being answered and its answer as it streams, the thinking switch and the three local commands.
// At most one answer streams at a time; a failed answer stays in the conversation, marked, and is
// never sent back.
import { get, readonly, writable } from 'svelte/store';
import type { ChatTurn, StreamCallbacks } from './assistant-stream';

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
    running = deps.stream(sent, get(thinking), {
      onToken: (piece) => patch(index, (m) => ({ ...m, content: m.content + piece })),
      onDone: () =>
        finish(index, ({ streaming: _s, ...m }) => ({ ...m, content: m.content === '' ? deps.emptyReply() : m.content })),
      onError: (text) => finish(index, ({ streaming: _s, ...m }) => ({ ...m, error: text, content: m.content || text })),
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
