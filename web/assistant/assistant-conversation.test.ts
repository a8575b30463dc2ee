import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  ASSISTANT_MAX_TURN_BYTES,
  ASSISTANT_MAX_TURN_LENGTH,
  ASSISTANT_MAX_TURNS,
  createAssistantConversation,
  turnsThatFit,
  type AssistantConversation,
} from './assistant-conversation';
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

describe('what a question sends of a long conversation', () => {
  const exchange = (n: number): ChatTurn[] => [
    { role: 'user', content: `question ${n}` },
    { role: 'assistant', content: `answer ${n}` },
  ];

  it('sends the newest entries that the service takes, beginning with a question', async () => {
    history = Array.from({ length: 150 }, (_, i) => exchange(i)).flat();
    await chat.open();
    chat.send('the newest');
    const sent = last().messages;
    expect(sent).toHaveLength(ASSISTANT_MAX_TURNS - 1);
    expect(sent[0]).toEqual({ role: 'user', content: 'question 51' });
    expect(sent.at(-2)).toEqual({ role: 'assistant', content: 'answer 149' });
    expect(sent.at(-1)).toEqual({ role: 'user', content: 'the newest' });
  });

  it.each([
    [
      'an answer over the length limit is cut to its beginning',
      [
        { role: 'user', content: 'q' },
        { role: 'assistant', content: 'x'.repeat(40_000) },
      ],
      [1, ASSISTANT_MAX_TURN_LENGTH],
    ],
    [
      'a cut never splits a character of two units',
      [
        { role: 'user', content: 'q' },
        { role: 'assistant', content: `${'x'.repeat(ASSISTANT_MAX_TURN_LENGTH - 1)}😀` },
      ],
      [1, ASSISTANT_MAX_TURN_LENGTH - 1],
    ],
  ] as [string, ChatTurn[], [number, number]][])('%s', (_name, turns, [index, length]) => {
    const sent = turnsThatFit([...turns, { role: 'user', content: 'next' }]);
    expect(sent).toHaveLength(turns.length + 1);
    expect(sent[index].content).toHaveLength(length);
  });

  it('stops before the request body would grow past its limit, counting bytes, not characters', () => {
    // Three bytes a character: about 20 long answers fit in the body, not 200.
    const long = 'ж€'.repeat(ASSISTANT_MAX_TURN_LENGTH / 2);
    const turns: ChatTurn[] = Array.from({ length: 40 }, (): ChatTurn[] => [
      { role: 'user', content: 'more' },
      { role: 'assistant', content: long },
    ]).flat();
    const sent = turnsThatFit([...turns, { role: 'user', content: 'last' }]);
    const bytes = new TextEncoder().encode(JSON.stringify(sent)).length;
    expect(bytes).toBeLessThanOrEqual(ASSISTANT_MAX_TURN_BYTES);
    expect(sent.length).toBeGreaterThan(20);
    expect(sent.length).toBeLessThan(40);
    expect([sent[0].role, sent.at(-1)?.content]).toEqual(['user', 'last']);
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
