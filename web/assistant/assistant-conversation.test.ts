import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import { createAssistantConversation, type AssistantConversation } from './assistant-conversation';
import type { ChatTurn, StreamCallbacks } from './assistant-stream';

let requests: { messages: readonly ChatTurn[]; think: boolean; callbacks: StreamCallbacks; aborted: boolean }[];
let stored: boolean[];
let cleared: number;
let confirmAnswer: boolean;
let history: ChatTurn[];
let chat: AssistantConversation;

const last = () => requests[requests.length - 1];

beforeEach(async () => {
  requests = [];
  stored = [];
  cleared = 0;
  confirmAnswer = true;
  history = [];
  chat = createAssistantConversation({
    stream: (messages, think, callbacks) => {
      const request = { messages, think, callbacks, aborted: false };
      requests.push(request);
      return { abort: () => void (request.aborted = true) };
    },
    loadHistory: async () => history,
    clearHistory: async () => void (cleared += 1),
    getThinking: () => false,
    setThinking: (on) => stored.push(on),
    confirmClear: async () => confirmAnswer,
    emptyReply: () => '(empty reply)',
  });
});

describe('asking', () => {
  it('opens with the stored history and sends the whole conversation, the new question last', async () => {
    history = [
      { role: 'user', content: 'Hi' },
      { role: 'assistant', content: 'Hello!' },
    ];
    await chat.open();
    expect(chat.send('  What is Kavro?  ')).toBe(true);
    expect(last().messages).toEqual([...history, { role: 'user', content: 'What is Kavro?' }]);
    expect(get(chat.messages).at(-1)).toEqual({ role: 'assistant', content: '', streaming: true });
    expect(chat.send('another')).toBe(false);
    last().callbacks.onToken('A chat ');
    last().callbacks.onToken('app.');
    last().callbacks.onDone();
    expect(get(chat.messages).at(-1)).toEqual({ role: 'assistant', content: 'A chat app.' });
    expect(get(chat.streaming)).toBe(false);
  });

  it('an answer that stays empty reads "(empty reply)"', () => {
    chat.send('hi');
    last().callbacks.onDone();
    expect(get(chat.messages).at(-1)?.content).toBe('(empty reply)');
  });

  it('a failure keeps the partial answer, marked, and failed answers are never sent back', () => {
    chat.send('first');
    last().callbacks.onToken('partial');
    last().callbacks.onError('boom');
    expect(get(chat.messages).at(-1)).toEqual({ role: 'assistant', content: 'partial', error: 'boom' });
    chat.send('second');
    requests[1].callbacks.onError('down');
    expect(get(chat.messages).at(-1)).toEqual({ role: 'assistant', content: 'down', error: 'down' });
    chat.send('third');
    expect(last().messages).toEqual([
      { role: 'user', content: 'first' },
      { role: 'user', content: 'second' },
      { role: 'user', content: 'third' },
    ]);
  });

  it('stop keeps what arrived; stopping before any token leaves an empty answer that is sent back', () => {
    chat.send('one');
    chat.stop();
    expect(requests[0].aborted).toBe(true);
    expect(get(chat.messages).at(-1)).toEqual({ role: 'assistant', content: '' });
    expect(get(chat.streaming)).toBe(false);
    chat.send('two');
    expect(last().messages).toEqual([
      { role: 'user', content: 'one' },
      { role: 'assistant', content: '' },
      { role: 'user', content: 'two' },
    ]);
  });
});

describe('local commands', () => {
  it.each([
    ['/set think', true],
    ['/set nothink', false],
  ])('%s sets thinking and sends nothing', (command, on) => {
    expect(chat.send(command)).toBe(true);
    expect(get(chat.thinking)).toBe(on);
    expect(stored).toEqual([on]);
    expect(requests).toEqual([]);
  });

  it('a command in capitals is a question; the thinking flag travels with it', () => {
    chat.toggleThinking();
    chat.send('/SET THINK');
    expect(last().messages).toEqual([{ role: 'user', content: '/SET THINK' }]);
    expect(last().think).toBe(true);
  });

  it('/clear asks first when there is something to clear, and clears the service history', async () => {
    chat.send('hi');
    last().callbacks.onDone();
    confirmAnswer = false;
    chat.send('/clear');
    await Promise.resolve();
    expect(get(chat.messages)).toHaveLength(2);
    confirmAnswer = true;
    await chat.clear();
    expect(get(chat.messages)).toEqual([]);
    expect(cleared).toBe(1);
    await chat.clear();
    expect(cleared).toBe(2);
  });

  it('nothing clears while an answer streams', async () => {
    chat.send('hi');
    await chat.clear();
    expect(get(chat.messages)).toHaveLength(2);
    expect(cleared).toBe(0);
  });
});
