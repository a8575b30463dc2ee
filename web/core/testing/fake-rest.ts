// The chat service's REST side as a test plays it: a fetch that records each request and answers
// it from the test's table ("METHOD /path" -> status and JSON body), else 200 {}.
import { vi } from 'vitest';

export interface SeenRequest {
  method: string;
  path: string;
  body: unknown;
  authorization: string | null;
}

export interface RestAnswer {
  status?: number;
  body: unknown;
}

export type RestAnswers = Record<string, RestAnswer | ((request: SeenRequest) => RestAnswer)>;

export function fakeRest(answers: RestAnswers = {}) {
  const seen: SeenRequest[] = [];
  const fetch = vi.fn(async (url: string | URL, init: RequestInit = {}) => {
    const headers = (init.headers ?? {}) as Record<string, string>;
    const request: SeenRequest = {
      method: init.method ?? 'GET',
      path: new URL(url).pathname,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
      authorization: headers.Authorization ?? null,
    };
    seen.push(request);
    const entry = answers[`${request.method} ${request.path}`];
    const answer = typeof entry === 'function' ? entry(request) : (entry ?? { body: {} });
    return new Response(JSON.stringify(answer.body), {
      status: answer.status ?? 200,
      headers: { 'content-type': 'application/json' },
    });
  });
  // "METHOD /path body" of each request, in order.
  const lines = (): string[] =>
    seen.map((r) => `${r.method} ${r.path}${r.body === undefined ? '' : ` ${JSON.stringify(r.body)}`}`);
  return { fetch: fetch as unknown as typeof globalThis.fetch, seen, lines, answers };
}
