// Sessions from the key agreement: the acceptor's from an invite, the initiator's from the
// acceptance. Peer identity keys are pinned per (user, device) on first sight; a device that
// comes back with another key marks the session, which then sends nothing until the user accepts
// the new key.
import type { E2eeContext } from './e2ee-context';
import type { E2eeIdentity, E2eeInvite, E2eeSession } from './e2ee-records';
import type { Acceptance } from './e2ee-rows';
import { bytesEqual, wipe, type Bytes } from './protocol/bytes';
import { acceptorChains, initiatorChains, newKeyPair, publicKeyOf, type Chains } from './protocol/key-agreement';

// Whether the peer device's key differs from the one pinned for it; pins it when none is.
async function keyChanged(ctx: E2eeContext, userId: number, deviceId: string, key: Bytes): Promise<boolean> {
  const vault = await ctx.vault();
  const pin = await vault.pin(userId, deviceId);
  if (pin) return !bytesEqual(pin.identity_key, key);
  await vault.setPin({ user_id: userId, device_id: deviceId, identity_key: key, pinned_at: ctx.nowMs() });
  return false;
}

function established(base: Omit<E2eeSession, keyof Chains | 'established' | 'recv_n' | 'skipped'>, chains: Chains) {
  return {
    ...base,
    established: true,
    send_chain_key: chains.sendChainKey,
    recv_chain_key: chains.recvChainKey,
    recv_n: 1,
    skipped: [],
  } satisfies E2eeSession;
}

// The acceptor's session for an invite, with the ephemeral public key to send back. An earlier
// attempt whose answer never came left its session: it is used again, so a retry sends the same
// key as the attempt the service may have taken.
export async function acceptorSession(
  ctx: E2eeContext,
  identity: E2eeIdentity,
  invite: E2eeInvite,
): Promise<{ session: E2eeSession; ephemeralKey: Bytes }> {
  const earlier = await (await ctx.vault()).session(invite.conversation_id);
  if (earlier?.established && !earlier.i_am_initiator && earlier.own_ephemeral_key) {
    return { session: earlier, ephemeralKey: earlier.own_ephemeral_key };
  }
  const ephemeral = newKeyPair();
  try {
    const chains = acceptorChains(identity.private_key, ephemeral.privateKey, {
      conversationId: invite.conversation_id,
      initiatorDeviceId: invite.initiator_device_id,
      acceptorDeviceId: ctx.device(),
      initiatorIdentityKey: invite.initiator_identity_key,
      acceptorIdentityKey: identity.public_key,
      initiatorEphemeralKey: invite.initiator_ephemeral_key,
      acceptorEphemeralKey: ephemeral.publicKey,
    });
    const changed = await keyChanged(
      ctx,
      invite.initiator_user_id,
      invite.initiator_device_id,
      invite.initiator_identity_key,
    );
    const session = established(
      {
        conversation_id: invite.conversation_id,
        account_id: ctx.account(),
        version: 2,
        counter_send: 0,
        counter_recv: 0,
        peer_user_id: invite.initiator_user_id,
        peer_device_id: invite.initiator_device_id,
        initiator_device_id: invite.initiator_device_id,
        i_am_initiator: false,
        last_seen: ctx.nowMs(),
        own_ephemeral_key: ephemeral.publicKey,
        peer_identity_key: invite.initiator_identity_key,
        verified: false,
        peer_key_changed: changed,
      },
      chains,
    );
    return { session, ephemeralKey: ephemeral.publicKey };
  } finally {
    wipe(ephemeral.privateKey);
  }
}

export type Completion = 'completed' | 'unknown' | 'missing_material' | 'bad_key';

// Completes a waiting initiator's session from the acceptance; the ephemeral private key is
// deleted with it. Runs under the conversation's lock.
export async function completeInitiator(ctx: E2eeContext, acceptance: Acceptance): Promise<Completion> {
  const vault = await ctx.vault();
  const session = await vault.session(acceptance.conversation_id);
  if (!session || !session.i_am_initiator) return 'unknown';
  const identity = await vault.identity();
  const ephemeralPrivate = session.initiator_ephemeral_priv;
  if (session.established || !identity || !ephemeralPrivate) return 'missing_material';
  let chains: Chains;
  try {
    chains = initiatorChains(identity.private_key, ephemeralPrivate, {
      conversationId: session.conversation_id,
      initiatorDeviceId: session.initiator_device_id,
      acceptorDeviceId: acceptance.peer_device_id,
      initiatorIdentityKey: identity.public_key,
      acceptorIdentityKey: acceptance.peer_identity_key,
      initiatorEphemeralKey: publicKeyOf(ephemeralPrivate),
      acceptorEphemeralKey: acceptance.peer_ephemeral_key,
    });
  } catch {
    return 'bad_key';
  }
  const changed = await keyChanged(ctx, session.peer_user_id, acceptance.peer_device_id, acceptance.peer_identity_key);
  const { initiator_ephemeral_priv: _gone, ...rest } = session;
  await vault.saveSession(
    established(
      {
        ...rest,
        peer_device_id: acceptance.peer_device_id,
        last_seen: ctx.nowMs(),
        peer_identity_key: acceptance.peer_identity_key,
        verified: false,
        peer_key_changed: changed,
      },
      chains,
    ),
  );
  wipe(ephemeralPrivate);
  return 'completed';
}
