// Messages of encrypted conversations: sending with a pending local copy, receiving with the
// ratchet step committed only after the message opened, history catch-up and the local list.
import { AckError, AckTimeoutError } from '$core/api/ack-request';
import type { ChatAck } from '$core/api/protocol';
import { E2eeError, warn, type E2eeContext } from './e2ee-context';
import type { E2eeLocalMessage, E2eeSession } from './e2ee-records';
import { wipe } from './protocol/bytes';
import { openMessage, sealMessage, type SealedMessage } from './protocol/message-cipher';
import { nextSendKey, RatchetError, receiveKey } from './protocol/ratchet';
import { sodiumReady } from './protocol/sodium';
import { readWireMessage, type WireMessage } from './protocol/wire-message';

export const HISTORY_LIMIT = 200;

export interface E2eeMessaging {
  // The local copy as it stands once the service answered (still pending when no answer came).
  sendE2eeMessage(conversationId: number, text: string): Promise<E2eeLocalMessage | null>;
  retryE2eeMessages(conversationId: number): Promise<void>;
  loadLocalE2eeMessages(conversationId: number): Promise<E2eeLocalMessage[]>;
  syncE2eeHistory(conversationId: number): Promise<void>;
  handleIncomingE2eeMessage(payload: unknown, mine: boolean): Promise<void>;
}

export function createMessaging(ctx: E2eeContext, refresh: () => Promise<void>): E2eeMessaging {
  async function load(conversationId: number): Promise<E2eeLocalMessage[]> {
    const list = await (await ctx.vault()).listMessages(conversationId);
    ctx.stores.messages.update((map) => ({ ...map, [conversationId]: list }));
    return list;
  }

  function sendable(session: E2eeSession | null): E2eeSession {
    if (!session) throw new E2eeError('session_missing');
    if (!session.established) throw new E2eeError('session_pending');
    if (session.version !== 2 || !session.send_chain_key) throw new E2eeError('session_not_ratchet');
    if (session.peer_key_changed) throw new E2eeError('peer_key_changed');
    return session;
  }

  // Sends own message `counter` and completes its local copy from the answer. A refusal means the
  // service stored nothing: the copy goes and the refusal is thrown. An answer that never came
  // leaves the copy pending, to be sent again with the very same bytes, which the service
  // recognises: a retry stores nothing twice.
  async function deliver(conversationId: number, counter: number, sealed: SealedMessage): Promise<void> {
    const vault = await ctx.vault();
    let ack: ChatAck<'e2ee:message:send'>;
    try {
      ack = await ctx.deps.emitAck('e2ee:message:send', {
        conversation_id: conversationId,
        ciphertext: sealed.ciphertext,
        nonce: sealed.nonce,
        counter,
      });
    } catch (error) {
      if (error instanceof AckError && !(error instanceof AckTimeoutError)) {
        await vault.dropPendingOwn(conversationId, counter);
        throw error;
      }
      warn('send not confirmed; the message stays pending', conversationId, counter);
      return;
    }
    const messageId = typeof ack?.message_id === 'number' ? ack.message_id : null;
    const sentAt = typeof ack?.sent_at === 'number' ? ack.sent_at : ctx.nowSeconds();
    if (messageId !== null) await vault.completeOwn(conversationId, counter, messageId, sentAt);
  }

  // A peer's message, under the conversation's lock: the key, then the message, then one commit
  // of both. False when it gave nothing to store.
  async function receive(
    session: E2eeSession,
    message: WireMessage,
  ): Promise<{ stored: boolean; session: E2eeSession }> {
    if (message.sender_device_id !== session.peer_device_id) {
      warn('message from a device that is not the peer`s bound device dropped', message.conversation_id);
      return { stored: false, session };
    }
    const found = receiveKey(session, message.counter);
    if (!found) return { stored: false, session };
    let plaintext: string;
    try {
      plaintext = openMessage(found.messageKey, message.counter, message);
    } catch (error) {
      warn('v2 decrypt failed', message.conversation_id, message.counter, String(error));
      return { stored: false, session };
    } finally {
      wipe(found.messageKey);
    }
    const next = { ...found.state, last_seen: ctx.nowMs() };
    const stored = await (await ctx.vault()).commitIncoming(next, {
      server_id: message.message_id,
      conversation_id: message.conversation_id,
      sender_device_id: message.sender_device_id,
      plaintext,
      sent_at: message.sent_at,
      mine: false,
      counter: message.counter,
      pending: false,
    });
    return { stored, session: stored ? next : session };
  }

  async function receiveUnder(conversationId: number, messages: WireMessage[]): Promise<boolean> {
    return ctx.locked(conversationId, async () => {
      let session = await (await ctx.vault()).session(conversationId);
      if (!session?.established) {
        warn('message for unknown conversation', conversationId);
        return false;
      }
      let any = false;
      for (const message of messages) {
        try {
          const outcome = await receive(session, message);
          session = outcome.session;
          any ||= outcome.stored;
        } catch (error) {
          if (!(error instanceof RatchetError)) throw error;
          warn(error.message, conversationId);
          return any;
        }
      }
      return any;
    });
  }

  return {
    loadLocalE2eeMessages: load,

    async sendE2eeMessage(conversationId, text) {
      if (!text.trim()) return null;
      await sodiumReady();
      const vault = await ctx.vault();
      const { counter, sealed } = await ctx.locked(conversationId, async () => {
        const session = sendable(await vault.session(conversationId));
        const step = nextSendKey(session);
        const sealedMessage = sealMessage(step.messageKey, step.counter, text);
        wipe(step.messageKey);
        await vault.commitOutgoing(
          { ...step.state, last_seen: ctx.nowMs() },
          {
            server_id: null,
            conversation_id: conversationId,
            sender_device_id: ctx.device(),
            plaintext: text,
            sent_at: ctx.nowSeconds(),
            mine: true,
            counter: step.counter,
            pending: true,
          },
          sealedMessage,
        );
        return { counter: step.counter, sealed: sealedMessage };
      });
      await load(conversationId);
      let list: E2eeLocalMessage[] = [];
      try {
        await deliver(conversationId, counter, sealed);
      } finally {
        list = await load(conversationId);
      }
      await refresh();
      return list.find((m) => m.mine && m.counter === counter) ?? null;
    },

    async retryE2eeMessages(conversationId) {
      const vault = await ctx.vault();
      const pending = await vault.pendingOwn(conversationId);
      for (const { counter, outbox } of pending) {
        try {
          await deliver(conversationId, counter, outbox);
        } catch (error) {
          warn('pending message refused', conversationId, counter, String(error));
        }
      }
      if (pending.length) await load(conversationId);
    },

    async syncE2eeHistory(conversationId) {
      const vault = await ctx.vault();
      const session = await vault.session(conversationId);
      if (!session?.established) return;
      await sodiumReady();
      const ack = await ctx.deps.emitAck('e2ee:message:history', {
        conversation_id: conversationId,
        limit: HISTORY_LIMIT,
      });
      const rows = Array.isArray(ack?.messages) ? ack.messages : [];
      const messages = rows
        .map((row) => readWireMessage(row, 'id', ctx.nowSeconds()))
        .filter((m): m is WireMessage => m !== null)
        .map((m) => ({ ...m, conversation_id: conversationId }));
      const me = ctx.device();
      for (const own of messages.filter((m) => m.sender_device_id === me)) {
        await vault.completeOwn(conversationId, own.counter, own.message_id, own.sent_at);
      }
      const theirs = messages.filter((m) => m.sender_device_id !== me).sort((a, b) => a.counter - b.counter);
      if (theirs.length) await receiveUnder(conversationId, theirs);
      await this.retryE2eeMessages(conversationId);
      await load(conversationId);
    },

    async handleIncomingE2eeMessage(payload, mine) {
      const message = readWireMessage(payload, 'message_id', ctx.nowSeconds());
      if (!message) {
        warn('malformed message dropped');
        return;
      }
      const me = ctx.device();
      if (message.recipient_device_id !== null && message.recipient_device_id !== me) return;
      if (mine) {
        if (message.sender_device_id !== me) return;
        const vault = await ctx.vault();
        await vault.completeOwn(message.conversation_id, message.counter, message.message_id, message.sent_at);
        await load(message.conversation_id);
        return;
      }
      if (message.sender_device_id === me) return;
      await sodiumReady();
      const stored = await receiveUnder(message.conversation_id, [message]);
      await load(message.conversation_id);
      if (stored) await refresh();
    },
  };
}
