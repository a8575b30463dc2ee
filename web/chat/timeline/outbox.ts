// The messages the user sent that the service has not confirmed yet: written while the chat socket
// was down, or sent just before it went, so that their answer never came. Each is held whole,
// under an id the client chose for it, and sent again under that id as soon as the socket
// connects, one at a time and oldest first; the service keeps one message per id, so a message
// whose first attempt did arrive is not stored twice. Nothing enters a conversation before the
// service's answer; the composer lists what is held.
import { get, readonly, writable, type Readable } from 'svelte/store';
import { AckTimeoutError } from '$core/api/ack-request';
import { failureText, reportError } from '$core/report-error';
import { translate } from '../../i18n';
import { isRawMessage, type RawMessage } from './message-normalise';

export const sendTimeoutMs = 15_000;
// The content of a message that carries only media; views treat it as empty.
export const mediaOnlyContent = '\u200b';

export interface SendOptions {
  replyToId?: number | null;
  mediaIds?: readonly number[];
}

export interface MessageBody {
  content: string;
  replyToId: number | null;
  mediaIds: number[];
  // The id the client chose for the message, so that a send repeated after a lost answer is
  // stored once.
  clientMessageId?: string;
}

export type SendAnswer = { readonly message?: unknown } | undefined;

// waiting: goes out once connected. sending: out now. unanswered: went out while connected but no
// answer came; it goes again at the next connection, or when the user retries it. refused: the
// service said no (`error`); only the user sends it again.
export type HeldState = 'waiting' | 'sending' | 'unanswered' | 'refused';

// A held message as the composer shows it.
export interface HeldMessage {
  // The id the service knows it by.
  id: string;
  // The draft key of its conversation.
  place: string;
  text: string;
  files: number;
  state: HeldState;
  error: string | null;
}

export interface OutboxSendOptions extends SendOptions {
  // Files not uploaded yet: they go up when the message goes out.
  files?: readonly File[];
}

// What a send comes to for its caller: the stored message, 'held' when it waits in the outbox, or
// null when the service refused it (the refusal has been shown).
export type OutboxResult<M> = M | 'held' | null;

export interface OutboxDeps<T, M> {
  connected: Readable<boolean>;
  placeOf(target: T): string;
  deliver(target: T, body: MessageBody): Promise<SendAnswer>;
  upload(file: File, target: T): Promise<number>;
  // The stored message goes into its conversation.
  accept(target: T, raw: RawMessage): M;
  // True when the failure was a rate-limit refusal and has been shown.
  handleRateLimitError(error: unknown): boolean;
  // The wait of a rate-limit refusal, or null for any other failure.
  rateLimitWait(error: unknown): number | null;
  newId(): string;
}

interface Entry<T, M> {
  held: HeldMessage;
  target: T;
  body: MessageBody;
  files: File[];
  // Bumped when an attempt is given up: what it brings afterwards changes nothing.
  attempt: number;
  // The caller of `send` waits for the outcome of the first attempt.
  first: ((result: OutboxResult<M>) => void) | null;
  // Ends the wait of the attempt under way, when the connection goes.
  giveUp: (() => void) | null;
  // A rate-limit wait before the next attempt.
  timer: ReturnType<typeof setTimeout> | null;
}

const gaveUp = Symbol('gave up');

export function createOutbox<T, M>(deps: OutboxDeps<T, M>) {
  let queue: Entry<T, M>[] = [];
  const shown = writable<readonly HeldMessage[]>([]);
  let pumping = false;

  // A message whose first attempt is still out is its composer's to show, as it sends.
  const publish = (): void => shown.set(queue.filter((e) => e.first === null).map((e) => e.held));
  const change = (entry: Entry<T, M>, patch: Partial<HeldMessage>): void => {
    entry.held = { ...entry.held, ...patch };
    publish();
  };
  const settleFirst = (entry: Entry<T, M>, result: OutboxResult<M>): void => {
    const first = entry.first;
    if (!first) return;
    entry.first = null;
    publish();
    first(result);
  };
  const drop = (entry: Entry<T, M>): void => {
    if (entry.timer) clearTimeout(entry.timer);
    entry.attempt += 1;
    entry.giveUp?.();
    queue = queue.filter((e) => e !== entry);
    publish();
  };

  // The attempt's promise, or `gaveUp` once the connection went meanwhile.
  function unlessGivenUp<R>(entry: Entry<T, M>, work: Promise<R>): Promise<R | typeof gaveUp> {
    return Promise.race([work, new Promise<typeof gaveUp>((resolve) => (entry.giveUp = () => resolve(gaveUp)))]);
  }

  function refuse(entry: Entry<T, M>, error: unknown): void {
    // A first attempt the service refused goes back to its composer, as any failed send does.
    if (entry.first) {
      if (!deps.handleRateLimitError(error)) reportError(error, 'toasts.messageSendFailed');
      drop(entry);
      settleFirst(entry, null);
      return;
    }
    const wait = deps.rateLimitWait(error);
    if (wait !== null) {
      change(entry, { state: 'waiting' });
      entry.timer = setTimeout(() => {
        entry.timer = null;
        void pump();
      }, wait);
      return;
    }
    change(entry, { state: 'refused', error: failureText(error) || translate('toasts.messageSendFailed') });
  }

  async function attempt(entry: Entry<T, M>): Promise<void> {
    const run = ++entry.attempt;
    const current = (): boolean => entry.attempt === run;
    change(entry, { state: 'sending', error: null });
    try {
      while (entry.files.length > 0) {
        const uploaded = await unlessGivenUp(entry, deps.upload(entry.files[0], entry.target));
        if (uploaded === gaveUp || !current()) return;
        entry.body = { ...entry.body, mediaIds: [...entry.body.mediaIds, uploaded] };
        entry.files = entry.files.slice(1);
      }
      const answer = await unlessGivenUp(entry, deps.deliver(entry.target, entry.body));
      if (answer === gaveUp || !current()) return;
      if (!isRawMessage(answer?.message)) throw new Error('');
      drop(entry);
      settleFirst(entry, deps.accept(entry.target, answer.message));
    } catch (error) {
      if (!current()) return;
      // No answer: the service may have it or not. The same id tells it when it comes again.
      if (error instanceof AckTimeoutError) {
        change(entry, { state: get(deps.connected) ? 'unanswered' : 'waiting' });
        settleFirst(entry, 'held');
      } else {
        refuse(entry, error);
      }
    } finally {
      if (current()) entry.giveUp = null;
    }
  }

  // One at a time, oldest first, while connected.
  async function pump(): Promise<void> {
    if (pumping) return;
    pumping = true;
    try {
      for (;;) {
        if (!get(deps.connected)) return;
        const next = queue.find((e) => e.held.state === 'waiting' && e.timer === null);
        if (!next) return;
        await attempt(next);
      }
    } finally {
      pumping = false;
    }
  }

  deps.connected.subscribe((connected) => {
    for (const entry of queue) {
      if (connected && entry.held.state === 'unanswered') change(entry, { state: 'waiting' });
      // Whatever was out has no answer coming: it waits for the next connection.
      if (!connected && entry.held.state === 'sending') {
        entry.attempt += 1;
        entry.giveUp?.();
        entry.giveUp = null;
        change(entry, { state: 'waiting' });
        settleFirst(entry, 'held');
      }
    }
    if (connected) void pump();
  });

  // A message the composer sends: what its first attempt comes to, or 'held' at once while the
  // socket is down.
  function send(target: T, text: string, options: OutboxSendOptions = {}): Promise<OutboxResult<M>> {
    const trimmed = text.trim();
    const mediaIds = [...(options.mediaIds ?? [])];
    const files = [...(options.files ?? [])];
    if (!trimmed && mediaIds.length === 0 && files.length === 0) return Promise.resolve(null);
    const id = deps.newId();
    return new Promise((resolve) => {
      const entry: Entry<T, M> = {
        held: { id, place: deps.placeOf(target), text: trimmed, files: files.length, state: 'waiting', error: null },
        target,
        body: {
          content: trimmed || mediaOnlyContent,
          replyToId: options.replyToId ?? null,
          mediaIds,
          clientMessageId: id,
        },
        files,
        attempt: 0,
        first: resolve,
        giveUp: null,
        timer: null,
      };
      queue = [...queue, entry];
      publish();
      if (get(deps.connected)) void pump();
      else settleFirst(entry, 'held');
    });
  }

  // The user sends a refused or unanswered message again now.
  function retry(id: string): void {
    const entry = queue.find((e) => e.held.id === id);
    if (!entry || (entry.held.state !== 'refused' && entry.held.state !== 'unanswered')) return;
    change(entry, { state: 'waiting', error: null });
    void pump();
  }

  // The user gives a held message up; one out now is left to its answer.
  function discard(id: string): void {
    const entry = queue.find((e) => e.held.id === id);
    if (entry && entry.held.state !== 'sending') drop(entry);
  }

  // Sign-out: what the previous account held goes with it.
  function reset(): void {
    for (const entry of queue) {
      drop(entry);
      settleFirst(entry, 'held');
    }
    queue = [];
    publish();
  }

  return { held: readonly(shown), send, retry, discard, reset };
}

export type Outbox<T, M> = ReturnType<typeof createOutbox<T, M>>;
