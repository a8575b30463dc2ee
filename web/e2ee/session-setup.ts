// Sessions from the key agreement: the acceptor's from an invite, the initiator's from the
// acceptance. A peer device the user does not know yet, or one that comes back with another key,
// marks the session (peer-devices.ts), which then sends nothing until the user trusts it.
import type { E2eeContext } from './e2ee-context';
import type { E2eeIdentity, E2eeInvite, E2eeSession } from './e2ee-records';
import type { Acceptance } from './e2ee-rows';
import { wipe, type Bytes } from './protocol/bytes';
import { acceptorChains, initiatorChains, newKeyPair, publicKeyOf, type Chains } from './protocol/key-agreement';
import { deviceNotice, noticeForSession, trustDevice, type PeerDevice } from './peer-devices';

type Fresh = 'established' | 'recv_n' | 'skipped' | 'synced_to' | 'undecryptable';

function established(base: Omit<E2eeSession, keyof Chains | Fresh>, chains: Chains) {
  return {
    ...base,
    established: true,
    send_chain_key: chains.sendChainKey,
    recv_chain_key: chains.recvChainKey,
    recv_n: 1,
    skipped: [],
    synced_to: 0,
    undecryptable: 0,
  } satisfies E2eeSession;
}

export const inviteDevice = (
  invite: Pick<E2eeInvite, 'initiator_user_id' | 'initiator_device_id' | 'initiator_identity_key'>,
): PeerDevice => ({
  userId: invite.initiator_user_id,
  deviceId: invite.initiator_device_id,
  identityKey: invite.initiator_identity_key,
});

// Accepting an invite trusts its device when the invite showed the user what there was to know
// of it; what changed since it was shown waits for the user.
async function acceptedNotice(ctx: E2eeContext, invite: E2eeInvite) {
  const vault = await ctx.vault();
  const device = inviteDevice(invite);
  const notice = await deviceNotice(vault, device);
  if (notice !== null && notice === invite.device_notice) {
    await trustDevice(vault, device, ctx.nowMs());
    return null;
  }
  return noticeForSession(vault, device, ctx.nowMs());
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
    const notice = await acceptedNotice(ctx, invite);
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
        peer_notice: notice,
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
  const notice = await noticeForSession(
    vault,
    { userId: session.peer_user_id, deviceId: acceptance.peer_device_id, identityKey: acceptance.peer_identity_key },
    ctx.nowMs(),
  );
  const { initiator_ephemeral_priv: _gone, ...rest } = session;
  await vault.saveSession(
    established(
      {
        ...rest,
        peer_device_id: acceptance.peer_device_id,
        last_seen: ctx.nowMs(),
        peer_identity_key: acceptance.peer_identity_key,
        verified: false,
        peer_notice: notice,
      },
      chains,
    ),
  );
  wipe(ephemeralPrivate);
  return 'completed';
}
