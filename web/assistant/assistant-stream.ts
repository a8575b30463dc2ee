// The assistant's answer as it streams: server-sent events, read as UTF-8 a chunk at a time.
// Only "data:" lines count, each on its own: a JSON object with a piece of the answer
// (`content`) or a failure (`error`), and last "[DONE]". A stream that ends before "[DONE]" was
// cut off: its answer failed, whatever arrived so far.
export const CONNECTION_LOST = 'Lurix bağlantısı kesildi.';
export const EMPTY_ANSWER = 'Lurix cevabı boş.';
export const TOO_MANY_REQUESTS = 'Çok fazla istek gönderildi. Biraz bekle.';

export interface StreamCallbacks {
  onToken: (piece: string) => void;
  onDone: () => void;
  onError: (text: string) => void;
}

export interface EventLineReader {
  // False once the stream has ended (done or failed): nothing more is read.
  push(text: string): boolean;
  // The body ended.
  end(): void;
}

export function createEventLineReader(callbacks: StreamCallbacks): EventLineReader {
  let buffer = '';
  let finished = false;

  function handle(line: string): void {
    if (!line.startsWith('data:')) return;
    const payload = line.slice('data:'.length).trim();
    if (payload === '') return;
    if (payload === '[DONE]') {
      finished = true;
      return callbacks.onDone();
    }
    let event: unknown;
    try {
      event = JSON.parse(payload);
    } catch {
      return;
    }
    if (typeof event !== 'object' || event === null) return;
    const { error, content } = event as { error?: unknown; content?: unknown };
    if (error) {
      finished = true;
      return callbacks.onError(String(error));
    }
    if (typeof content === 'string' && content !== '') callbacks.onToken(content);
  }

  return {
    push(text) {
      if (finished) return false;
      buffer += text;
      let newline: number;
      while (!finished && (newline = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, newline).replace(/\r$/, '');
        buffer = buffer.slice(newline + 1);
        handle(line);
      }
      return !finished;
    },
    end() {
      if (finished) return;
      finished = true;
      callbacks.onError(CONNECTION_LOST);
    },
  };
}

export interface ChatTurn {
  role: 'user' | 'assistant';
  content: string;
}

export interface StreamDeps {
  fetch: typeof fetch;
  url: string;
  token: () => string | null;
}

async function failureOf(response: Response): Promise<string> {
  if (response.status === 429) return TOO_MANY_REQUESTS;
  let text = `Lurix hatası (${response.status}).`;
  try {
    const body = (await response.json()) as { error?: unknown } | null;
    if (body?.error) text = String(body.error);
  } catch {
    // Not JSON: the status says it.
  }
  return text;
}

// Starts the request and answers at once with its cancel handle; after a cancel no callback runs.
export function streamAssistantChat(
  deps: StreamDeps,
  messages: readonly ChatTurn[],
  think: boolean,
  callbacks: StreamCallbacks,
): { abort: () => void } {
  const controller = new AbortController();
  const live: StreamCallbacks = {
    onToken: (piece) => controller.signal.aborted || callbacks.onToken(piece),
    onDone: () => controller.signal.aborted || callbacks.onDone(),
    onError: (text) => controller.signal.aborted || callbacks.onError(text),
  };
  void (async () => {
    try {
      const headers: Record<string, string> = { 'Content-Type': 'application/json', Accept: 'text/event-stream' };
      const token = deps.token();
      if (token) headers.Authorization = `Bearer ${token}`;
      const response = await deps.fetch(deps.url, {
        method: 'POST',
        headers,
        body: JSON.stringify({ messages, think }),
        signal: controller.signal,
      });
      if (!response.ok) return live.onError(await failureOf(response));
      if (!response.body) return live.onError(EMPTY_ANSWER);
      const reader = response.body.getReader();
      const decoder = new TextDecoder('utf-8');
      const lines = createEventLineReader(live);
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (!lines.push(decoder.decode(value, { stream: true }))) {
          void reader.cancel().catch(() => undefined);
          return;
        }
      }
      lines.push(decoder.decode());
      lines.end();
    } catch (error) {
      if (controller.signal.aborted) return;
      live.onError((error instanceof Error && error.message) || CONNECTION_LOST);
    }
  })();
  return { abort: () => controller.abort() };
}
