// The fixed ASCII labels of the protocol. Every client that is to talk to another uses exactly
// these bytes: changing one makes every existing conversation unreadable.
export const LABELS = {
  session: 'kavro-e2ee-sk', // 13: key of the session-key derivation
  initiatorToAcceptor: 'kavro-e2ee-chain-init2acc', // 25: chain of the direction initiator to acceptor
  acceptorToInitiator: 'kavro-e2ee-chain-acc2init', // 25: chain of the direction acceptor to initiator
  messageKey: 'kavro-e2ee-mk', // 13: message key from a chain key
  chainKey: 'kavro-e2ee-ck', // 13: next chain key from a chain key
  messageData: 'kavro-e2ee-v2', // 13: associated data of a message
  safety: 'kavro-e2ee-safety-nr', // 20: key of the safety-number digest
} as const;

// Between the label and the counter in a message's associated data.
export const DATA_SEPARATOR = '|n|';

export const PROTOCOL_VERSION = 2;

export const KEY_BYTES = 32;
export const NONCE_BYTES = 24;
export const TAG_BYTES = 16;
export const SAFETY_DIGEST_BYTES = 60;

// At most this many message keys are derived ahead for one incoming message, and kept.
export const SKIP_WINDOW = 1024;
