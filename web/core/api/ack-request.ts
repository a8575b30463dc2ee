// Acknowledged requests over a Socket.IO socket. The service answers with an object that is
// either the result or carries `error` (text for users) with optional `code` and `retryAfterMs`.

export class AckError extends Error {
  readonly code?: string;
  readonly retryAfterMs?: number;

  constructor(message: string, code?: string, retryAfterMs?: number) {
    super(message);
    this.name = 'AckError';
    if (code !== undefined) this.code = code;
    if (retryAfterMs !== undefined) this.retryAfterMs = retryAfterMs;
  }
}

// No answer came in time (or no connection): the service said nothing, so callers may stay quiet.
export class AckTimeoutError extends AckError {
  constructor(message: string) {
    super(message);
    this.name = 'AckTimeoutError';
  }
}

export const ACK_TIMEOUT_MS = 10_000;

// The part of a socket an acknowledged request needs.
export interface AckSocket {
  readonly connected: boolean;
  emit(event: string, ...args: unknown[]): unknown;
  on(event: 'connect', listener: () => void): unknown;
  off(event: 'connect', listener: () => void): unknown;
}

export interface AckOptions {
  // Hold the emit until the socket connects, then give the acknowledgement a fresh time-out.
  waitForConnection: boolean;
  // Carry the service's `code` and `retryAfterMs` on the failure.
  details: boolean;
}

function failureOf(ack: unknown, details: boolean): AckError | null {
  if (!ack || typeof ack !== 'object') return null;
  const { error, code, retryAfterMs } = ack as { error?: unknown; code?: unknown; retryAfterMs?: unknown };
  if (!error) return null;
  if (!details) return new AckError(String(error));
  return new AckError(
    String(error),
    code ? String(code) : undefined,
    typeof retryAfterMs === 'number' ? retryAfterMs : undefined,
  );
}

// Settles exactly once; a late acknowledgement or timer is ignored. A request that waited for
// the connection can take up to twice its time-out; an infinite time-out waits for the answer. A missing payload is not sent at all, so
// the service's handler receives the acknowledgement callback alone.
export function ackRequest<T>(
  socket: AckSocket,
  event: string,
  payload: unknown,
  timeoutMs: number,
  options: AckOptions,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let onConnect: (() => void) | undefined;

    const stopWaiting = (): void => {
      if (onConnect) socket.off('connect', onConnect);
      onConnect = undefined;
    };
    const settle = (finish: () => void): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      stopWaiting();
      finish();
    };

    const send = (): void => {
      if (Number.isFinite(timeoutMs)) {
        timer = setTimeout(() => settle(() => reject(new AckTimeoutError(`'${event}' timed out`))), timeoutMs);
      }
      const onAck = (ack: unknown): void =>
        settle(() => {
          const failure = failureOf(ack, options.details);
          if (failure) reject(failure);
          else resolve(ack as T);
        });
      try {
        if (payload === undefined) socket.emit(event, onAck);
        else socket.emit(event, payload, onAck);
      } catch (error) {
        settle(() => reject(error));
      }
    };

    if (socket.connected || !options.waitForConnection) {
      send();
      return;
    }
    onConnect = () => {
      clearTimeout(timer);
      stopWaiting();
      send();
    };
    socket.on('connect', onConnect);
    timer = setTimeout(
      () => settle(() => reject(new AckTimeoutError(`'${event}' timed out (no connection)`))),
      timeoutMs,
    );
  });
}
