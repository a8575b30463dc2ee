// The chat service's REST client. Failures are `ApiError`s whose message users may see.
import { get } from 'svelte/store';
import { authToken } from '../stores';
import { chatBaseUrl } from './service-config';

export class ApiError extends Error {
  readonly status: number;
  readonly data: unknown;

  constructor(message: string, status: number, data: unknown = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.data = data;
  }
}

export const REQUEST_TIMEOUT_MS = 15_000;
const TIMED_OUT = 'Request timed out';
const UNREACHABLE = 'Cannot reach Kavro server. Check your connection.';
const INSECURE = 'Refused an unencrypted address.';

export interface ApiRequestOptions extends Omit<RequestInit, 'body' | 'headers'> {
  body?: unknown;
  anonymous?: boolean;
  timeoutMs?: number;
  headers?: Record<string, string>;
}

export type ApiRequest = <T = unknown>(path: string, options?: ApiRequestOptions) => Promise<T>;

export interface RestShortcuts {
  get<T = unknown>(path: string, options?: ApiRequestOptions): Promise<T>;
  post<T = unknown>(path: string, body?: unknown, options?: ApiRequestOptions): Promise<T>;
  put<T = unknown>(path: string, body?: unknown, options?: ApiRequestOptions): Promise<T>;
  patch<T = unknown>(path: string, body?: unknown, options?: ApiRequestOptions): Promise<T>;
  delete<T = unknown>(path: string, options?: ApiRequestOptions): Promise<T>;
}

export interface RestClientDeps {
  fetch: typeof fetch;
  baseUrl: string;
  token: () => string | null;
}

function isLoopback(url: URL): boolean {
  const host = url.hostname;
  return host === 'localhost' || host === '[::1]' || /^127(\.\d{1,3}){3}$/.test(host);
}

async function readBody(response: Response): Promise<unknown> {
  if ((response.headers.get('content-type') ?? '').includes('application/json')) {
    try {
      return JSON.parse(await response.text());
    } catch {
      return null;
    }
  }
  return response.text();
}

function failureMessage(data: unknown, status: number): string {
  if (data && typeof data === 'object') {
    const { error, message } = data as { error?: unknown; message?: unknown };
    if (typeof error === 'string' && error) return error;
    if (typeof message === 'string' && message) return message;
  }
  return `Request failed (${status})`;
}

export function createRestClient(deps: RestClientDeps): { apiRequest: ApiRequest; rest: RestShortcuts } {
  const chatOrigin = new URL(deps.baseUrl).origin;

  const apiRequest: ApiRequest = async <T>(path: string, options: ApiRequestOptions = {}): Promise<T> => {
    const { body, anonymous = false, timeoutMs = REQUEST_TIMEOUT_MS, headers, signal, ...init } = options;
    const absolute = path.startsWith('http');
    let url: URL;
    try {
      url = new URL(absolute ? path : `${deps.baseUrl}${path}`);
    } catch {
      throw new ApiError(UNREACHABLE, 0);
    }
    // The session token goes to the chat service only, and never over plain http off this machine.
    if (absolute && url.protocol === 'http:' && !isLoopback(url) && url.origin !== chatOrigin) {
      throw new ApiError(INSECURE, 0);
    }

    const sent: Record<string, string> = { Accept: 'application/json', 'X-Kavro-Client-Gen': '2', ...headers };
    let payload: BodyInit | undefined;
    if (body instanceof FormData) payload = body;
    else if (body !== undefined) {
      payload = JSON.stringify(body);
      sent['Content-Type'] = 'application/json';
    }
    const token = anonymous ? null : deps.token();
    if (token && url.origin === chatOrigin) sent.Authorization = `Bearer ${token}`;

    const controller = new AbortController();
    const onCallerAbort = (): void => controller.abort(signal?.reason);
    signal?.addEventListener('abort', onCallerAbort, { once: true });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);

    let response: Response;
    try {
      response = await deps.fetch(url.href, { ...init, headers: sent, body: payload, signal: controller.signal });
    } catch (error) {
      if (timedOut) throw new ApiError(TIMED_OUT, 0);
      // An abort the caller asked for is not a network failure; the error path skips it.
      if (signal?.aborted) throw error;
      throw new ApiError(UNREACHABLE, 0);
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onCallerAbort);
    }

    const data = await readBody(response);
    if (!response.ok) throw new ApiError(failureMessage(data, response.status), response.status, data);
    return data as T;
  };

  const rest: RestShortcuts = {
    get: <T>(path: string, options?: ApiRequestOptions) => apiRequest<T>(path, { ...options, method: 'GET' }),
    post: <T>(path: string, body?: unknown, options?: ApiRequestOptions) =>
      apiRequest<T>(path, { ...options, body, method: 'POST' }),
    put: <T>(path: string, body?: unknown, options?: ApiRequestOptions) =>
      apiRequest<T>(path, { ...options, body, method: 'PUT' }),
    patch: <T>(path: string, body?: unknown, options?: ApiRequestOptions) =>
      apiRequest<T>(path, { ...options, body, method: 'PATCH' }),
    delete: <T>(path: string, options?: ApiRequestOptions) => apiRequest<T>(path, { ...options, method: 'DELETE' }),
  };
  return { apiRequest, rest };
}

const client = createRestClient({
  fetch: (...args) => globalThis.fetch(...args),
  baseUrl: chatBaseUrl,
  token: () => get(authToken),
});

export const apiRequest = client.apiRequest;
export const rest = client.rest;
