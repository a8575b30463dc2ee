import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, createRestClient } from './rest-client';

const BASE = 'https://chat.kavro.test';

interface Sent {
  url: string;
  method?: string;
  headers: Record<string, string>;
  body: unknown;
}

function setup(answer: (sent: Sent, signal: AbortSignal) => Promise<Response> | Response, token = 'tok') {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const request: Sent = {
      url: String(input),
      method: init?.method,
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: init?.body,
    };
    sent.push(request);
    return answer(request, init!.signal!);
  });
  const client = createRestClient({ fetch, baseUrl: BASE, token: () => token });
  return { ...client, sent, fetch };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } });

async function failure(promise: Promise<unknown>): Promise<{ message: string; status: number; data: unknown }> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError);
    const { message, status, data } = error as ApiError;
    return { message, status, data };
  }
  throw new Error('the request did not fail');
}

describe('apiRequest', () => {
  afterEach(() => vi.useRealTimers());

  it('prefixes relative paths, sends the client headers and the token, and parses JSON', async () => {
    const { rest, sent } = setup(() => json({ ok: true }));
    await expect(rest.post('/api/servers', { name: 'A' }, { headers: { 'X-Extra': '1' } })).resolves.toEqual({
      ok: true,
    });
    expect(sent[0]).toEqual({
      url: `${BASE}/api/servers`,
      method: 'POST',
      headers: {
        Accept: 'application/json',
        'X-Kavro-Client-Gen': '2',
        'X-Extra': '1',
        'Content-Type': 'application/json',
        Authorization: 'Bearer tok',
      },
      body: '{"name":"A"}',
    });
  });

  it('sends form data unchanged, without a JSON content type', async () => {
    const { rest, sent } = setup(() => json({}));
    const form = new FormData();
    form.append('file', 'x');
    await rest.put('/api/upload', form);
    expect(sent[0].body).toBe(form);
    expect(sent[0].headers['Content-Type']).toBeUndefined();
  });

  it('anonymous requests carry no token', async () => {
    const { rest, sent } = setup(() => json({}));
    await rest.post('/api/auth/login', { code: 'c' }, { anonymous: true });
    expect(sent[0].headers.Authorization).toBeUndefined();
  });

  it.each([
    ['an https URL elsewhere: no token, not prefixed', 'https://gifs.example.com/search', false],
    ['the chat service given absolutely: token', `${BASE}/api/me`, true],
    ['plain http on loopback: no token', 'http://127.0.0.1:9000/x', false],
    ['plain http on localhost: no token', 'http://localhost:9000/x', false],
    ['plain http on IPv6 loopback: no token', 'http://[::1]:9000/x', false],
  ])('absolute URL, %s', async (_name, url, withToken) => {
    const { apiRequest, sent } = setup(() => json({}));
    await apiRequest(url);
    expect(sent[0].url).toBe(new URL(url).href);
    expect(sent[0].headers.Authorization).toBe(withToken ? 'Bearer tok' : undefined);
  });

  it('refuses a plain-http URL off this machine without sending anything', async () => {
    const { apiRequest, fetch } = setup(() => json({}));
    expect(await failure(apiRequest('http://tracker.example.com/x'))).toMatchObject({ status: 0, data: null });
    expect(fetch).not.toHaveBeenCalled();
  });

  it('returns a text body as text', async () => {
    const { rest } = setup(() => new Response('pong', { headers: { 'Content-Type': 'text/plain' } }));
    await expect(rest.get('/api/ping')).resolves.toBe('pong');
  });

  it('an unparsable JSON body reads as null', async () => {
    const { rest } = setup(() => new Response('{oops', { headers: { 'Content-Type': 'application/json' } }));
    await expect(rest.delete('/api/x')).resolves.toBeNull();
  });

  it.each([
    ['the error field', json({ error: 'Name taken', message: 'ignored' }, 409), 'Name taken', 409],
    ['the message field when there is no error', json({ message: 'Boom' }, 500), 'Boom', 500],
    ['the status when both are empty', json({ error: '', message: '' }, 400), 'Request failed (400)', 400],
    [
      'the status for an HTML page',
      new Response('<h1>Bad gateway</h1>', { status: 500, headers: { 'Content-Type': 'text/html' } }),
      'Request failed (500)',
      500,
    ],
  ])('a failure status takes %s', async (_name, response, message, status) => {
    const { rest } = setup(() => response);
    const failed = await failure(rest.get('/api/x'));
    expect(failed.message).toBe(message);
    expect(failed.status).toBe(status);
  });

  it('keeps the parsed body on the failure', async () => {
    const { rest } = setup(() => json({ banned: true, reason: 'spam' }, 403));
    expect(await failure(rest.get('/api/x'))).toEqual({
      message: 'Request failed (403)',
      status: 403,
      data: { banned: true, reason: 'spam' },
    });
  });

  it('an unreachable service fails with status 0', async () => {
    const { rest } = setup(() => Promise.reject(new TypeError('Failed to fetch')));
    expect(await failure(rest.get('/api/x'))).toEqual({
      message: 'Cannot reach Kavro server. Check your connection.',
      status: 0,
      data: null,
    });
  });

  it('times out waiting for the response head', async () => {
    vi.useFakeTimers();
    const { rest } = setup(
      (_sent, signal) =>
        new Promise((_resolve, reject) =>
          signal.addEventListener('abort', () => reject(new DOMException('', 'AbortError'))),
        ),
    );
    const result = failure(rest.get('/api/x', { timeoutMs: 5_000 }));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await result).toEqual({ message: 'Request timed out', status: 0, data: null });
  });

  it('does not time the body once the head has arrived', async () => {
    vi.useFakeTimers();
    let push!: (text: string) => void;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        push = (text) => {
          controller.enqueue(new TextEncoder().encode(text));
          controller.close();
        };
      },
    });
    const { rest } = setup(() => new Response(body, { headers: { 'Content-Type': 'application/json' } }));
    const result = rest.get('/api/big', { timeoutMs: 1_000 });
    await vi.advanceTimersByTimeAsync(5_000);
    push('{"rows":[1,2]}');
    await expect(result).resolves.toEqual({ rows: [1, 2] });
  });

  it("a caller's own abort is passed on as an abort, not as a network failure", async () => {
    const { rest } = setup(
      (_sent, signal) =>
        new Promise((_resolve, reject) =>
          signal.addEventListener('abort', () => reject(new DOMException('', 'AbortError'))),
        ),
    );
    const controller = new AbortController();
    const result = rest.get('/api/x', { signal: controller.signal });
    controller.abort();
    await expect(result).rejects.toMatchObject({ name: 'AbortError' });
  });
});
