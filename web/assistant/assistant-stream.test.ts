import { describe, expect, it, vi } from 'vitest';
import {
  CONNECTION_LOST,
  EMPTY_ANSWER,
  TOO_MANY_REQUESTS,
  createEventLineReader,
  streamAssistantChat,
  type StreamCallbacks,
} from './assistant-stream';

function recorder() {
  const events: string[] = [];
  const callbacks: StreamCallbacks = {
    onToken: (piece) => events.push(`token ${piece}`),
    onDone: () => events.push('done'),
    onError: (text) => events.push(`error ${text}`),
  };
  return { events, callbacks };
}

describe('event lines', () => {
  it.each([
    [
      'pieces then done',
      ['data: {"content":"Hel"}\n', 'data: {"content":"lo"}\n\ndata: [DONE]\n'],
      ['token Hel', 'token lo', 'done'],
    ],
    ['[DONE] without a space', ['data:[DONE]\n'], ['done']],
    ['a line split across chunks', ['da', 'ta: {"cont', 'ent":"x"}\r', '\ndata: [DONE]\n'], ['token x', 'done']],
    [
      'non-JSON is skipped and the stream goes on',
      ['data: oops\ndata: {"content":"y"}\ndata: [DONE]\n'],
      ['token y', 'done'],
    ],
    [
      'other fields and lines do nothing',
      [': hi\nevent: x\nid: 3\ndata: {"other":1}\ndata: {"content":""}\ndata: [DONE]\n'],
      ['done'],
    ],
    [
      'an error after content stops it',
      ['data: {"content":"par"}\ndata: {"error":"boom"}\ndata: {"content":"z"}\n'],
      ['token par', 'error boom'],
    ],
    ['nothing after done is read', ['data: [DONE]\ndata: {"content":"late"}\n'], ['done']],
  ])('%s', (_name, chunks, expected) => {
    const { events, callbacks } = recorder();
    const reader = createEventLineReader(callbacks);
    for (const chunk of chunks) reader.push(chunk);
    reader.end();
    expect(events).toEqual(expected);
  });

  it('a stream that ends without [DONE] was cut off, and its unfinished last line is dropped', () => {
    const { events, callbacks } = recorder();
    const reader = createEventLineReader(callbacks);
    reader.push('data: {"content":"half"}\ndata: {"content":"los');
    reader.end();
    expect(events).toEqual(['token half', `error ${CONNECTION_LOST}`]);
  });
});

// A response whose body arrives in the given byte chunks.
function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

async function run(response: Response | Error, token: string | null = 'tok') {
  const { events, callbacks } = recorder();
  const fetch = vi.fn(async () => {
    if (response instanceof Error) throw response;
    return response;
  });
  streamAssistantChat(
    { fetch, url: 'http://127.0.0.1:1/api/ai/lurix/chat', token: () => token },
    [{ role: 'user', content: 'hi' }],
    true,
    callbacks,
  );
  await vi.waitFor(() => expect(events.length).toBeGreaterThan(0));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return { events, fetch };
}

describe('the streamed request', () => {
  it('posts the conversation with its headers and keeps a character split across chunks whole', async () => {
    const bytes = new TextEncoder().encode('data: {"content":"Merhaba ğ"}\ndata: [DONE]\n');
    const split = bytes.indexOf(0xc4) + 1;
    const { events, fetch } = await run(
      new Response(bodyOf([bytes.slice(0, split), bytes.slice(split)]), { status: 200 }),
    );
    expect(events).toEqual(['token Merhaba ğ', 'done']);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:1/api/ai/lurix/chat');
    expect(init.headers).toEqual({
      'Content-Type': 'application/json',
      Accept: 'text/event-stream',
      Authorization: 'Bearer tok',
    });
    expect(JSON.parse(init.body as string)).toEqual({ messages: [{ role: 'user', content: 'hi' }], think: true });
  });

  it.each([
    [
      'a refusal with a text',
      new Response('{"error":"Lurix is not set up."}', { status: 503 }),
      'Lurix is not set up.',
    ],
    ['a refusal without JSON', new Response('bad gateway', { status: 502 }), 'Lurix hatası (502).'],
    ['a rate limit, whatever it says', new Response('{"error":"slow"}', { status: 429 }), TOO_MANY_REQUESTS],
    ['an answer without a body', new Response(null, { status: 200 }), EMPTY_ANSWER],
    ['a network failure', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a failure without a text', new Error(''), CONNECTION_LOST],
  ])('%s fails with its text', async (_name, response, text) => {
    const { events } = await run(response);
    expect(events).toEqual([`error ${text}`]);
  });

  it('sends no token it does not have', async () => {
    const { fetch } = await run(new Response('data: [DONE]\n'), null);
    expect((fetch.mock.calls[0] as unknown as [string, RequestInit])[1].headers).not.toHaveProperty('Authorization');
  });

  it('reports nothing once cancelled', async () => {
    const { events, callbacks } = recorder();
    let push: (text: string) => void = () => undefined;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        push = (text) => controller.enqueue(new TextEncoder().encode(text));
      },
    });
    const handle = streamAssistantChat(
      {
        fetch: async (_url, init) => {
          init?.signal?.addEventListener('abort', () => undefined);
          return new Response(body);
        },
        url: 'http://127.0.0.1:1/x',
        token: () => null,
      },
      [],
      false,
      callbacks,
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    push('data: {"content":"a"}\n');
    await vi.waitFor(() => expect(events).toEqual(['token a']));
    handle.abort();
    push('data: {"content":"b"}\ndata: [DONE]\n');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(events).toEqual(['token a']);
  });
});
