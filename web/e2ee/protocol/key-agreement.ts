// Key agreement of a conversation. The initiator's device brings an identity key and an
// ephemeral key e_A with its invite; the acceptor's device brings its identity key and an
// ephemeral key e_B with its acceptance. Both compute
//   DH1 = X25519(e_A, IK_B), DH2 = X25519(IK_A, IK_B), DH3 = X25519(e_A, e_B)
//   SK  = BLAKE2b-256(key = session label, DH1 || DH2 || DH3 || transcript)
// where the transcript names the conversation, both devices and all four public keys. DH3 gives
// forward secrecy against a later theft of either identity key once the ephemerals are gone.
// SK only exists here: the two chain keys are derived from it and it is wiped.
import { bytesEqual, concatBytes, utf8, wipe, type Bytes } from './bytes';
import { KEY_BYTES, LABELS, PROTOCOL_VERSION } from './labels';
import { sodium } from './sodium';

export class KeyAgreementError extends Error {
  constructor(message = 'bad_peer_key') {
    super(message);
    this.name = 'KeyAgreementError';
  }
}

export interface KeyPair {
  publicKey: Bytes;
  privateKey: Bytes;
}

// Everything public that both sides must agree on.
export interface Transcript {
  conversationId: number;
  initiatorDeviceId: string;
  acceptorDeviceId: string;
  initiatorIdentityKey: Uint8Array;
  acceptorIdentityKey: Uint8Array;
  initiatorEphemeralKey: Uint8Array;
  acceptorEphemeralKey: Uint8Array;
}

export interface Chains {
  sendChainKey: Bytes;
  recvChainKey: Bytes;
}

export function newKeyPair(): KeyPair {
  const pair = sodium().crypto_box_keypair();
  return { publicKey: pair.publicKey as Bytes, privateKey: pair.privateKey as Bytes };
}

export function publicKeyOf(privateKey: Uint8Array): Bytes {
  return sodium().crypto_scalarmult_base(privateKey) as Bytes;
}

export function isKey(bytes: Uint8Array | null | undefined): bytes is Uint8Array {
  return !!bytes && bytes.length === KEY_BYTES;
}

// X25519; a key of the wrong size or of low order (an all-zero result) fails cleanly.
function dh(privateKey: Uint8Array, publicKey: Uint8Array): Bytes {
  if (!isKey(privateKey) || !isKey(publicKey)) throw new KeyAgreementError();
  let shared: Bytes;
  try {
    shared = sodium().crypto_scalarmult(privateKey, publicKey) as Bytes;
  } catch {
    throw new KeyAgreementError();
  }
  if (bytesEqual(shared, new Uint8Array(KEY_BYTES))) throw new KeyAgreementError();
  return shared;
}

function lengthPrefixed(bytes: Uint8Array): Bytes {
  const out = new Uint8Array(4 + bytes.length);
  new DataView(out.buffer).setUint32(0, bytes.length);
  out.set(bytes, 4);
  return out as Bytes;
}

export function transcriptBytes(t: Transcript): Bytes {
  for (const key of [t.initiatorIdentityKey, t.acceptorIdentityKey, t.initiatorEphemeralKey, t.acceptorEphemeralKey]) {
    if (!isKey(key)) throw new KeyAgreementError();
  }
  return concatBytes(
    ...[
      utf8(`v${PROTOCOL_VERSION}`),
      utf8(String(t.conversationId)),
      utf8(t.initiatorDeviceId),
      utf8(t.acceptorDeviceId),
      t.initiatorIdentityKey,
      t.acceptorIdentityKey,
      t.initiatorEphemeralKey,
      t.acceptorEphemeralKey,
    ].map(lengthPrefixed),
  );
}

function keyedHash(key: string, input: Uint8Array, length = KEY_BYTES): Bytes {
  return sodium().crypto_generichash(length, input, utf8(key)) as Bytes;
}

// `pairs` are the (private, public) halves of DH1, DH2 and DH3 as this side holds them.
function agree(pairs: [Uint8Array, Uint8Array][], transcript: Transcript, initiator: boolean): Chains {
  const products: Bytes[] = [];
  let input: Bytes | null = null;
  try {
    for (const [privateKey, publicKey] of pairs) products.push(dh(privateKey, publicKey));
    input = concatBytes(...products, transcriptBytes(transcript));
    return chainsFrom(keyedHash(LABELS.session, input), initiator);
  } finally {
    products.forEach(wipe);
    wipe(input);
  }
}

function chainsFrom(sessionKey: Bytes, initiator: boolean): Chains {
  const toAcceptor = keyedHash(LABELS.initiatorToAcceptor, sessionKey);
  const toInitiator = keyedHash(LABELS.acceptorToInitiator, sessionKey);
  wipe(sessionKey);
  return initiator
    ? { sendChainKey: toAcceptor, recvChainKey: toInitiator }
    : { sendChainKey: toInitiator, recvChainKey: toAcceptor };
}

// The initiator's side: its identity and ephemeral private keys.
export function initiatorChains(identityPrivate: Uint8Array, ephemeralPrivate: Uint8Array, t: Transcript): Chains {
  return agree(
    [
      [ephemeralPrivate, t.acceptorIdentityKey],
      [identityPrivate, t.acceptorIdentityKey],
      [ephemeralPrivate, t.acceptorEphemeralKey],
    ],
    t,
    true,
  );
}

// The acceptor's side: its identity and ephemeral private keys.
export function acceptorChains(identityPrivate: Uint8Array, ephemeralPrivate: Uint8Array, t: Transcript): Chains {
  return agree(
    [
      [identityPrivate, t.initiatorEphemeralKey],
      [identityPrivate, t.initiatorIdentityKey],
      [ephemeralPrivate, t.initiatorEphemeralKey],
    ],
    t,
    false,
  );
}
