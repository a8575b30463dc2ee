// The conversation list and what happens to whole conversations: deletion with approval, the
// verification flag, the safety number, trusting a peer device the user was told about, and
// wiping local data when the service ends a conversation.
import { get } from 'svelte/store';
import { warn, type E2eeContext } from './e2ee-context';
import type { E2eeConversation, E2eeSession } from './e2ee-records';
import { byActivity, readAcceptance, readConversation } from './e2ee-rows';
import { markVerified, trustDevice, type PeerDevice } from './peer-devices';
import { computeSafetyNumber } from './protocol/safety-number';
import { sodiumReady } from './protocol/sodium';
import { completeInitiator } from './session-setup';
import type { E2eeVault } from './vault/e2ee-vault';

export type DeleteOutcome = 'deleted' | 'pending_peer';

export interface E2eeConversations {
  refreshE2eeConversations(): Promise<void>;
  deleteE2eeConversation(conversationId: number): Promise<DeleteOutcome>;
  approveE2eeDelete(conversationId: number): Promise<void>;
  rejectE2eeDelete(conversationId: number): Promise<void>;
  setE2eeVerified(conversationId: number, verified: boolean): Promise<void>;
  // The user trusts the peer device the conversation's notice told of.
  acceptE2eePeerKey(conversationId: number): Promise<void>;
  getSafetyNumber(conversationId: number): Promise<string | null>;
  // The conversation is over for this device: its session, local messages and loaded list go,
  // and an open view of it closes.
  wipeE2eeConversation(conversationId: number): Promise<void>;
}

const without = <T>(map: Readonly<Record<number, T>>, key: number): Readonly<Record<number, T>> => {
  if (!(key in map)) return map;
  const { [key]: _gone, ...rest } = map;
  return rest;
};

const peerDeviceOf = (session: E2eeSession): PeerDevice | null =>
  session.peer_device_id && session.peer_identity_key
    ? { userId: session.peer_user_id, deviceId: session.peer_device_id, identityKey: session.peer_identity_key }
    : null;

export function createConversations(ctx: E2eeContext): E2eeConversations {
  async function wipe(conversationId: number): Promise<void> {
    await ctx.locked(conversationId, async () => (await ctx.vault()).deleteConversation(conversationId));
    ctx.stores.messages.update((map) => without(map, conversationId));
    ctx.stores.pending.update((map) => without(map, conversationId));
    const open = get(ctx.deps.activeChat);
    if (open?.kind === 'e2ee' && open.convId === conversationId) ctx.deps.activeChat.set(null);
  }

  // What the list says this device missed while it was away: an acceptance it must complete
  // from, and conversations that ended (listed as over, or not listed at all).
  async function catchUp(rows: unknown[], listed: E2eeConversation[], askedAt: number): Promise<boolean> {
    const vault = await ctx.vault();
    const flags = await vault.sessionFlags();
    const me = ctx.device();
    let changed = false;
    for (const conversation of listed) {
      const flag = flags.get(conversation.id);
      if (!flag) continue;
      if (conversation.status === 'rejected' || conversation.status === 'revoked') {
        await wipe(conversation.id);
        changed = true;
      } else if (
        !flag.established &&
        conversation.status !== 'pending' &&
        conversation.i_am_initiator &&
        conversation.initiator_device_id === me
      ) {
        const acceptance = readAcceptance(
          rows.find((row) => (row as { id?: unknown }).id === conversation.id),
          'id',
        );
        if (acceptance) {
          await sodiumReady();
          changed ||= (await ctx.locked(conversation.id, () => completeInitiator(ctx, acceptance))) === 'completed';
        }
      }
    }
    const ids = new Set(listed.map((c) => c.id));
    for (const [id, flag] of flags) {
      if (ids.has(id) || flag.account_id !== ctx.account()) continue;
      // A session stored after the list was asked for may not be listed yet.
      const session = await vault.session(id);
      if (session && session.last_seen < askedAt) {
        await wipe(id);
        changed = true;
      }
    }
    return changed;
  }

  async function refresh(): Promise<void> {
    const askedAt = ctx.nowMs();
    const ack = await ctx.deps.emitAck('e2ee:conversation:list');
    const rows = Array.isArray(ack?.conversations) ? ack.conversations : [];
    const read = async () => {
      let flags: Awaited<ReturnType<E2eeVault['sessionFlags']>> = new Map();
      try {
        flags = await (await ctx.vault()).sessionFlags();
      } catch (error) {
        warn('local sessions unreadable', error);
      }
      return rows
        .map((row) => readConversation(row, flags.get((row as { id?: number })?.id ?? 0)))
        .filter((c): c is E2eeConversation => c !== null)
        .sort(byActivity);
    };
    let listed = await read();
    if (await catchUp(rows, listed, askedAt)) listed = await read();
    ctx.stores.conversations.set(listed);
  }

  // Changes the stored session (nothing when there is none), then refreshes the list.
  async function updateSession(conversationId: number, change: (session: E2eeSession) => Promise<E2eeSession>) {
    await ctx.locked(conversationId, async () => {
      const vault = await ctx.vault();
      const session = await vault.session(conversationId);
      if (session) await vault.saveSession({ ...(await change(session)), last_seen: ctx.nowMs() });
    });
    await refresh();
  }

  return {
    refreshE2eeConversations: refresh,
    wipeE2eeConversation: wipe,

    async deleteE2eeConversation(conversationId) {
      const ack = await ctx.deps.emitAck('e2ee:conversation:delete', {
        conversation_id: conversationId,
      });
      const outcome: DeleteOutcome = ack?.outcome === 'deleted' ? 'deleted' : 'pending_peer';
      if (outcome === 'deleted') await wipe(conversationId);
      await refresh();
      return outcome;
    },

    async approveE2eeDelete(conversationId) {
      // The wipe comes with "e2ee:conversation:deleted", to both sides.
      await ctx.deps.emitAck('e2ee:conversation:delete:approve', { conversation_id: conversationId });
    },

    async rejectE2eeDelete(conversationId) {
      await ctx.deps.emitAck('e2ee:conversation:delete:reject', { conversation_id: conversationId });
      await refresh();
    },

    setE2eeVerified(conversationId, verified) {
      return updateSession(conversationId, async (session) => {
        const device = peerDeviceOf(session);
        if (device) await markVerified(await ctx.vault(), device, verified);
        return { ...session, verified };
      });
    },

    // The device is trusted with its key, sending resumes, and the conversation counts as
    // unverified until the numbers are compared again.
    acceptE2eePeerKey(conversationId) {
      return updateSession(conversationId, async (session) => {
        const device = peerDeviceOf(session);
        if (device) await trustDevice(await ctx.vault(), device, ctx.nowMs());
        return { ...session, peer_notice: null, verified: false };
      });
    },

    async getSafetyNumber(conversationId) {
      try {
        await sodiumReady();
        const vault = await ctx.vault();
        const [session, identity] = await Promise.all([vault.session(conversationId), vault.identity()]);
        if (!session?.peer_identity_key?.length || !identity) return null;
        return computeSafetyNumber(identity.public_key, session.peer_identity_key);
      } catch {
        return null;
      }
    },
  };
}
