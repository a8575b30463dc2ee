// Identity and conversation set-up: initialisation, invites and their acceptance.
import { IDENTITY_LOCK } from './conversation-lock';
import { E2eeError, warn, type E2eeContext } from './e2ee-context';
import type { E2eeInvite, E2eeSession } from './e2ee-records';
import { isConversationId, readAcceptance } from './e2ee-rows';
import { wipe } from './protocol/bytes';
import { newKeyPair } from './protocol/key-agreement';
import { sodiumReady } from './protocol/sodium';
import { acceptorSession, completeInitiator } from './session-setup';

export interface E2eeSetup {
  initE2ee(): Promise<void>;
  startE2eeConversation(peerUserId: number): Promise<number>;
  acceptE2eeInvite(invite: E2eeInvite): Promise<void>;
  rejectE2eeInvite(conversationId: number): Promise<void>;
  handleAccepted(payload: unknown): Promise<void>;
  reset(): void;
}

export function createSetup(ctx: E2eeContext, refresh: () => Promise<void>): E2eeSetup {
  let init: Promise<void> | null = null;

  async function runInit(): Promise<void> {
    await sodiumReady();
    const vault = await ctx.vault();
    const identity = await ctx.deps.locks.request(IDENTITY_LOCK, async () => {
      const found = await vault.identity();
      if (found) return found;
      const pair = newKeyPair();
      return vault.createIdentity({
        id: 'self',
        public_key: pair.publicKey,
        private_key: pair.privateKey,
        created_at: ctx.nowMs(),
      });
    });
    try {
      await ctx.deps.emitAck('e2ee:device:register', {
        identity_key: identity.public_key,
        platform: ctx.deps.devicePlatform(),
        device_name: ctx.deps.deviceName(),
      });
    } catch (error) {
      warn('device:register failed (will retry on next boot)', error);
    }
    ctx.stores.ready.set(true);
  }

  const dropInvite = (conversationId: number) =>
    ctx.stores.invites.update((list) => list.filter((invite) => invite.conversation_id !== conversationId));

  return {
    initE2ee() {
      init ??= runInit().catch((error) => {
        init = null;
        throw error;
      });
      return init;
    },

    async startE2eeConversation(peerUserId) {
      await this.initE2ee();
      if (!(await ctx.identity())) throw new E2eeError('identity_missing');
      const ephemeral = newKeyPair();
      try {
        const ack = await ctx.deps.emitAck('e2ee:conversation:invite', {
          peer_user_id: peerUserId,
          initiator_ephemeral_key: ephemeral.publicKey,
        });
        const conversationId = ack?.conversation_id;
        if (!isConversationId(conversationId)) throw new Error('invalid_answer');
        const session: E2eeSession = {
          conversation_id: conversationId,
          account_id: ctx.account(),
          version: 2,
          established: false,
          counter_send: 0,
          counter_recv: 0,
          recv_n: 1,
          skipped: [],
          peer_user_id: peerUserId,
          peer_device_id: null,
          initiator_device_id: ctx.device(),
          i_am_initiator: true,
          last_seen: ctx.nowMs(),
          initiator_ephemeral_priv: ephemeral.privateKey,
          verified: false,
          peer_notice: null,
          synced_to: 0,
          undecryptable: 0,
        };
        await ctx.locked(conversationId, async () => (await ctx.vault()).saveSession(session));
        await refresh();
        return conversationId;
      } finally {
        wipe(ephemeral.privateKey);
      }
    },

    async acceptE2eeInvite(invite) {
      await sodiumReady();
      const identity = await ctx.identity();
      if (!identity) throw new E2eeError('identity_missing');
      const { ephemeralKey } = await ctx.locked(invite.conversation_id, async () => {
        const prepared = await acceptorSession(ctx, identity, invite);
        await (await ctx.vault()).saveSession(prepared.session);
        return prepared;
      });
      // A failed accept leaves the session and the invite in place, for a retry.
      await ctx.deps.emitAck('e2ee:conversation:accept', {
        conversation_id: invite.conversation_id,
        acceptor_ephemeral_key: ephemeralKey,
      });
      dropInvite(invite.conversation_id);
      await refresh();
    },

    async rejectE2eeInvite(conversationId) {
      await ctx.deps.emitAck('e2ee:conversation:reject', { conversation_id: conversationId });
      dropInvite(conversationId);
    },

    async handleAccepted(payload) {
      const acceptance = readAcceptance(payload);
      if (!acceptance) {
        warn('malformed acceptance dropped');
        return;
      }
      await sodiumReady();
      const outcome = await ctx.locked(acceptance.conversation_id, () => completeInitiator(ctx, acceptance));
      if (outcome === 'unknown') warn('accepted for unknown local session');
      if (outcome === 'missing_material') warn('cannot finalise session — missing local material');
      if (outcome === 'bad_key') warn('cannot finalise session — the peer key was refused');
      await refresh();
    },

    reset() {
      init = null;
    },
  };
}
