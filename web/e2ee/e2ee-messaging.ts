// Messages of encrypted conversations: sending with a pending local copy, receiving with the
// ratchet step committed only after the message opened, catching up with every ciphertext this
// device missed, and the conversation's list in the service's order.
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import { E2eeError, warn, type E2eeContext } from './e2ee-context';
import type { E2eeLocalMessage, E2eePendingMessage, E2eeSession } from './e2ee-records';
import { wipe } from './protocol/bytes';
import { openMessage, sealMessage, type SealedMessage } from './protocol/message-cipher';
import { nextSendKey, RatchetError, receiveKey } from './protocol/ratchet';
import { sodiumReady } from './protocol/sodium';
import { readWireMessage, type WireMessage } from './protocol/wire-message';
import type { MessagePage } from './vault/e2ee-vault';

// The service's largest history page.
export const HISTORY_PAGE = 200;

// Where messages go once they join a conversation's list (the timeline of the pane).
export interface ShownSink {
  shown(conversationId: number, message: E2eeLocalMessage): void;
}

// The message as the list shows it once the service confirmed it, or its copy still pending.
export type E2eeSent = { shown: E2eeLocalMessage; pending: null } | { shown: null; pending: E2eePendingMessage };

export interface E2eeMessaging {
  // Null for a blank text. The text is sealed as typed.
  sendE2eeMessage(conversationId: number, text: string): Promise<E2eeSent | null>;
  retryE2eeMessages(conversationId: number): Promise<void>;
  // A page of the list: the newest, or the one before the service's message `before`.
  loadLocalE2eeMessages(conversationId: number, before?: number): Promise<MessagePage>;
  syncE2eeHistory(conversationId: number): Promise<void>;
  handleIncomingE2eeMessage(payload: unknown, mine: boolean): Promise<void>;
}

const slotOf = (conversationId: number, counter: number) => `${conversationId}:${counter}`;

export function createMessaging(ctx: E2eeContext, refresh: () => Promise<void>, sink: ShownSink): E2eeMessaging {
  // Senders waiting for an answer, by conversation and counter: the service's push of the sent
  // message completes them as well as the acknowledgement does.
  const waiting = new Map<string, (shown: E2eeLocalMessage) => void>();

  async function showPending(conversationId: number): Promise<void> {
    const pending = (await (await ctx.vault()).pendingOwn(conversationId)).map((p) => p.message);
    ctx.stores.pending.update((map) => ({ ...map, [conversationId]: pending }));
  }

  function showUndecryptable(conversationId: number, count: number): void {
    ctx.stores.conversations.update((list) =>
      list.some((c) => c.id === conversationId && c.undecryptable !== count)
        ? list.map((c) => (c.id === conversationId ? { ...c, undecryptable: count } : c))
        : list,
    );
  }

  function sendable(session: E2eeSession | null): E2eeSession {
    if (!session) throw new E2eeError('session_missing');
    if (!session.established) throw new E2eeError('session_pending');
    if (session.version !== 2 || !session.send_chain_key) throw new E2eeError('session_not_ratchet');
    if (session.peer_notice) throw new E2eeError('peer_untrusted');
    return session;
  }

  // The service has own message `counter`: its copy joins the list, once. Under the lock, so
  // the answer and the push that both complete it find it shown.
  function complete(conversationId: number, counter: number, serverId: number, sentAt: number) {
    return ctx.locked(conversationId, async () => {
      const completed = await (await ctx.vault()).completeOwn(conversationId, counter, serverId, sentAt);
      if (!completed) return null;
      if (completed.now) {
        // The copy leaves in the same turn as the message joins the list: no frame shows both.
        ctx.stores.pending.update((map) => ({
          ...map,
          [conversationId]: (map[conversationId] ?? []).filter((p) => p.counter !== counter),
        }));
        sink.shown(conversationId, completed.message);
      }
      waiting.get(slotOf(conversationId, counter))?.(completed.message);
      return completed.message;
    });
  }

  // Sends own message `counter` and completes its copy from the answer, or from the service's
  // push when that comes first. A refusal means the service stored nothing: the copy goes and
  // the refusal is thrown. An answer that never came leaves the copy pending, to be sent again
  // with the very same bytes, which the service recognises: a retry stores nothing twice.
  async function deliver(conversationId: number, counter: number, sealed: SealedMessage) {
    const slot = slotOf(conversationId, counter);
    const pushed = new Promise<E2eeLocalMessage>((resolve) => waiting.set(slot, resolve));
    const answered = ctx.deps
      .emitAck('e2ee:message:send', {
        conversation_id: conversationId,
        ciphertext: sealed.ciphertext,
        nonce: sealed.nonce,
        counter,
      })
      .then(
        (ack) => {
          if (typeof ack?.message_id !== 'number') return null;
          return complete(
            conversationId,
            counter,
            ack.message_id,
            typeof ack.sent_at === 'number' ? ack.sent_at : ctx.nowSeconds(),
          );
        },
        async (error: unknown) => {
          if (error instanceof AckError && !(error instanceof AckTimeoutError)) {
            await (await ctx.vault()).dropPendingOwn(conversationId, counter);
            await showPending(conversationId);
            throw error;
          }
          warn('send not confirmed; the message stays pending', conversationId, counter);
          return null;
        },
      );
    try {
      return await Promise.race([answered, pushed]);
    } finally {
      if (waiting.get(slot)) waiting.delete(slot);
    }
  }

  // A peer's message under the conversation's lock: the key, then the message, then one commit
  // of both. One that does not open is kept as a marker, counted, until it does.
  async function receive(session: E2eeSession, message: WireMessage) {
    if (message.sender_device_id !== session.peer_device_id) {
      warn('message from a device that is not the peer`s bound device dropped', message.conversation_id);
      return { session, shown: null };
    }
    const vault = await ctx.vault();
    const fields = {
      server_id: message.message_id,
      conversation_id: message.conversation_id,
      sender_device_id: message.sender_device_id,
      sent_at: message.sent_at,
      counter: message.counter,
    };
    const found = receiveKey(session, message.counter);
    let plaintext: string | null = null;
    if (found) {
      try {
        plaintext = openMessage(found.messageKey, message.counter, message);
      } catch (error) {
        warn('v2 decrypt failed', message.conversation_id, message.counter, String(error));
      } finally {
        wipe(found.messageKey);
      }
    }
    if (!found || plaintext === null) {
      return { session: (await vault.commitUndecryptable(session, fields)) ?? session, shown: null };
    }
    const committed = await vault.commitIncoming(
      { ...found.state, last_seen: ctx.nowMs() },
      { ...fields, plaintext, mine: false, pending: false },
    );
    if (!committed) return { session, shown: null };
    const shown: E2eeLocalMessage = { ...fields, id: message.message_id, plaintext, mine: false };
    return { session: committed, shown };
  }

  // The peer's messages in counter order, under the lock; `syncedTo` then becomes the session's
  // watermark. The messages that joined the list.
  async function receiveUnder(conversationId: number, messages: WireMessage[], syncedTo?: number) {
    const outcome = await ctx.locked(conversationId, async () => {
      const vault = await ctx.vault();
      let session = await vault.session(conversationId);
      if (!session?.established) {
        warn('message for unknown conversation', conversationId);
        return null;
      }
      const shown: E2eeLocalMessage[] = [];
      for (const message of messages) {
        try {
          const step = await receive(session, message);
          session = step.session;
          if (step.shown) shown.push(step.shown);
        } catch (error) {
          if (!(error instanceof RatchetError)) throw error;
          warn(error.message, conversationId);
          return { shown, undecryptable: session.undecryptable };
        }
      }
      // Every commit above wrote `session` as it stands.
      if (syncedTo !== undefined && syncedTo > session.synced_to)
        await vault.saveSession({ ...session, synced_to: syncedTo });
      return { shown, undecryptable: session.undecryptable };
    });
    if (!outcome) return [];
    for (const message of outcome.shown) sink.shown(conversationId, message);
    showUndecryptable(conversationId, outcome.undecryptable);
    return outcome.shown;
  }

  // Every ciphertext newer than the watermark, newest page first, paging back until the pages
  // reach it or the start of the conversation.
  async function fetchMissed(conversationId: number, syncedTo: number): Promise<WireMessage[]> {
    const missed: WireMessage[] = [];
    let before: number | undefined;
    for (;;) {
      const ack = await ctx.deps.emitAck('e2ee:message:history', {
        conversation_id: conversationId,
        limit: HISTORY_PAGE,
        ...(before === undefined ? {} : { before }),
      });
      const rows = Array.isArray(ack?.messages) ? ack.messages : [];
      const page = rows
        .map((row) => readWireMessage(row, 'id', ctx.nowSeconds()))
        .filter((m): m is WireMessage => m !== null)
        .map((m) => ({ ...m, conversation_id: conversationId }));
      const fresh = page.filter((m) => m.message_id > syncedTo);
      missed.push(...fresh);
      const oldest = Math.min(...page.map((m) => m.message_id));
      // A short page is the start; an older id than asked for would go round for ever.
      if (rows.length < HISTORY_PAGE || fresh.length < page.length || !(oldest < (before ?? Infinity))) return missed;
      before = oldest;
    }
  }

  async function retry(conversationId: number): Promise<void> {
    const pending = await (await ctx.vault()).pendingOwn(conversationId);
    for (const { counter, outbox } of pending) {
      try {
        await deliver(conversationId, counter, outbox);
      } catch (error) {
        warn('pending message refused', conversationId, counter, String(error));
      }
    }
  }

  return {
    async loadLocalE2eeMessages(conversationId, before) {
      await showPending(conversationId);
      return (await ctx.vault()).listMessages(conversationId, before);
    },

    async sendE2eeMessage(conversationId, text) {
      if (!text.trim()) return null;
      await sodiumReady();
      const vault = await ctx.vault();
      const { pending, sealed } = await ctx.locked(conversationId, async () => {
        const session = sendable(await vault.session(conversationId));
        const step = nextSendKey(session);
        const sealedMessage = sealMessage(step.messageKey, step.counter, text);
        wipe(step.messageKey);
        const copy = {
          conversation_id: conversationId,
          counter: step.counter,
          plaintext: text,
          sent_at: ctx.nowSeconds(),
        };
        await vault.commitOutgoing({ ...step.state, last_seen: ctx.nowMs() }, copy, ctx.device(), sealedMessage);
        return { pending: copy, sealed: sealedMessage };
      });
      await showPending(conversationId);
      const shown = await deliver(conversationId, pending.counter, sealed);
      await refresh();
      return shown ? { shown, pending: null } : { shown: null, pending };
    },

    retryE2eeMessages: retry,

    async syncE2eeHistory(conversationId) {
      const session = await (await ctx.vault()).session(conversationId);
      if (!session?.established) return;
      await sodiumReady();
      const missed = await fetchMissed(conversationId, session.synced_to);
      const me = ctx.device();
      for (const own of missed.filter((m) => m.sender_device_id === me)) {
        await complete(conversationId, own.counter, own.message_id, own.sent_at);
      }
      const theirs = missed.filter((m) => m.sender_device_id !== me).sort((a, b) => a.counter - b.counter);
      const newest = Math.max(session.synced_to, ...missed.map((m) => m.message_id));
      await receiveUnder(conversationId, theirs, newest);
      await retry(conversationId);
    },

    async handleIncomingE2eeMessage(payload, mine) {
      const message = readWireMessage(payload, 'message_id', ctx.nowSeconds());
      if (!message) {
        warn('malformed message dropped');
        return;
      }
      const me = ctx.device();
      // An own message names the peer's device as its recipient: what matters is that this
      // device sent it.
      if (mine) {
        if (message.sender_device_id === me) {
          await complete(message.conversation_id, message.counter, message.message_id, message.sent_at);
        }
        return;
      }
      if (message.recipient_device_id !== null && message.recipient_device_id !== me) return;
      if (message.sender_device_id === me) return;
      await sodiumReady();
      if ((await receiveUnder(message.conversation_id, [message])).length) await refresh();
    },
  };
}
