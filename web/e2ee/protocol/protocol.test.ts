import { beforeAll, describe, expect, it } from 'vitest';
import { bytesEqual, toBytes, utf8 } from './bytes';
import {
  acceptorChains,
  initiatorChains,
  KeyAgreementError,
  newKeyPair,
  publicKeyOf,
  type Transcript,
} from './key-agreement';
import { DATA_SEPARATOR, LABELS } from './labels';
import { openMessage, sealMessage } from './message-cipher';
import { computeSafetyNumber } from './safety-number';
import { sodiumReady } from './sodium';
import { readWireMessage } from './wire-message';

beforeAll(async () => {
  await sodiumReady();
});

function handshake() {
  const initiator = { identity: newKeyPair(), ephemeral: newKeyPair() };
  const acceptor = { identity: newKeyPair(), ephemeral: newKeyPair() };
  const transcript: Transcript = {
    conversationId: 7,
    initiatorDeviceId: 'device-a',
    acceptorDeviceId: 'device-b',
    initiatorIdentityKey: initiator.identity.publicKey,
    acceptorIdentityKey: acceptor.identity.publicKey,
    initiatorEphemeralKey: initiator.ephemeral.publicKey,
    acceptorEphemeralKey: acceptor.ephemeral.publicKey,
  };
  return { initiator, acceptor, transcript };
}

describe('labels', () => {
  it('have the lengths every client agrees on', () => {
    expect(Object.fromEntries(Object.entries(LABELS).map(([name, label]) => [name, utf8(label).length]))).toEqual({
      session: 13,
      initiatorToAcceptor: 25,
      acceptorToInitiator: 25,
      messageKey: 13,
      chainKey: 13,
      messageData: 13,
      safety: 20,
    });
    expect(DATA_SEPARATOR).toMatch(/^[\x20-\x7e]{3}$/);
  });
});

describe('key agreement', () => {
  it('gives each side the other side`s chains', () => {
    const { initiator, acceptor, transcript } = handshake();
    const a = initiatorChains(initiator.identity.privateKey, initiator.ephemeral.privateKey, transcript);
    const b = acceptorChains(acceptor.identity.privateKey, acceptor.ephemeral.privateKey, transcript);
    expect(bytesEqual(a.sendChainKey, b.recvChainKey)).toBe(true);
    expect(bytesEqual(a.recvChainKey, b.sendChainKey)).toBe(true);
    expect(bytesEqual(a.sendChainKey, a.recvChainKey)).toBe(false);
  });

  it('binds the conversation, both devices and every public key', () => {
    const { initiator, acceptor, transcript } = handshake();
    const reference = initiatorChains(initiator.identity.privateKey, initiator.ephemeral.privateKey, transcript);
    const other = newKeyPair().publicKey;
    const changes: [string, Partial<Transcript>][] = [
      ['conversation', { conversationId: 8 }],
      ['initiator device', { initiatorDeviceId: 'device-x' }],
      ['acceptor device', { acceptorDeviceId: 'device-x' }],
      ['initiator identity', { initiatorIdentityKey: other }],
      ['initiator ephemeral', { initiatorEphemeralKey: other }],
      ['acceptor ephemeral', { acceptorEphemeralKey: other }],
    ];
    for (const [name, change] of changes) {
      const b = acceptorChains(acceptor.identity.privateKey, acceptor.ephemeral.privateKey, {
        ...transcript,
        ...change,
      });
      expect(bytesEqual(reference.sendChainKey, b.recvChainKey), name).toBe(false);
    }
  });

  it('needs the acceptor`s ephemeral key: its identity key alone recovers nothing', () => {
    const { initiator, acceptor, transcript } = handshake();
    const a = initiatorChains(initiator.identity.privateKey, initiator.ephemeral.privateKey, transcript);
    // Someone holding only the acceptor's identity key, guessing another ephemeral.
    const guess = acceptorChains(acceptor.identity.privateKey, newKeyPair().privateKey, transcript);
    expect(bytesEqual(a.sendChainKey, guess.recvChainKey)).toBe(false);
  });

  it('refuses low-order and short keys', () => {
    const { initiator, transcript } = handshake();
    const bad: [string, Uint8Array][] = [
      ['all zero', new Uint8Array(32)],
      ['order one', Uint8Array.from([1, ...new Array(31).fill(0)])],
      ['short', new Uint8Array(31).fill(9)],
    ];
    for (const [name, key] of bad) {
      expect(
        () =>
          initiatorChains(initiator.identity.privateKey, initiator.ephemeral.privateKey, {
            ...transcript,
            acceptorIdentityKey: key,
          }),
        name,
      ).toThrow(KeyAgreementError);
    }
  });

  it('recovers a public key from its private key', () => {
    const pair = newKeyPair();
    expect(bytesEqual(publicKeyOf(pair.privateKey), pair.publicKey)).toBe(true);
  });
});

describe('message sealing', () => {
  const key = new Uint8Array(32).fill(3);

  it('opens what it sealed, and nothing under another counter, key or byte', () => {
    const sealed = sealMessage(key, 5, 'héllo ✓');
    expect(sealed.nonce).toHaveLength(24);
    expect(sealed.ciphertext).toHaveLength(utf8('héllo ✓').length + 16);
    expect(openMessage(key, 5, sealed)).toBe('héllo ✓');
    expect(() => openMessage(key, 6, sealed)).toThrow();
    expect(() => openMessage(new Uint8Array(32).fill(4), 5, sealed)).toThrow();
    const tampered = { ...sealed, ciphertext: sealed.ciphertext.slice() };
    tampered.ciphertext[0] ^= 1;
    expect(() => openMessage(key, 5, tampered)).toThrow();
  });

  it('never reuses a nonce', () => {
    expect(bytesEqual(sealMessage(key, 1, 'a').nonce, sealMessage(key, 1, 'a').nonce)).toBe(false);
  });
});

describe('safety number', () => {
  it('is the same on both sides: 12 groups of 5 digits', () => {
    const a = newKeyPair().publicKey;
    const b = newKeyPair().publicKey;
    const number = computeSafetyNumber(a, b);
    expect(number).toMatch(/^\d{5}( \d{5}){11}$/);
    expect(number).toHaveLength(71);
    expect(computeSafetyNumber(b, a)).toBe(number);
    expect(computeSafetyNumber(a, newKeyPair().publicKey)).not.toBe(number);
  });
});

describe('toBytes', () => {
  it('reads every encoding the service may send', () => {
    const cases: [string, unknown, number[]][] = [
      ['byte array', Uint8Array.from([1, 2]), [1, 2]],
      ['array buffer', Uint8Array.from([3]).buffer, [3]],
      ['hex text', '\\x0aff', [10, 255]],
      ['base64 text', 'AQID', [1, 2, 3]],
      ['{data}', { data: [4, 5] }, [4, 5]],
      ['other text', 'hi!', [104, 105, 33]],
      ['number', 5, []],
      ['null', null, []],
    ];
    for (const [name, value, bytes] of cases) expect(Array.from(toBytes(value)), name).toEqual(bytes);
  });
});

describe('wire messages', () => {
  const good = {
    conversation_id: 3,
    message_id: 9,
    sender_device_id: 'device-b',
    counter: 1,
    ciphertext: new Uint8Array(16),
    nonce: new Uint8Array(24),
    sent_at: 100,
  };

  it('keeps a well-formed message and fills a missing time', () => {
    expect(readWireMessage(good, 'message_id', 1)).toMatchObject({
      counter: 1,
      sent_at: 100,
      recipient_device_id: null,
    });
    expect(readWireMessage({ ...good, sent_at: undefined }, 'message_id', 55)?.sent_at).toBe(55);
  });

  it('refuses bad counters and lengths before anything else looks at them', () => {
    const bad: [string, Record<string, unknown>][] = [
      ['fractional counter', { counter: 1.5 }],
      ['zero counter', { counter: 0 }],
      ['negative counter', { counter: -2 }],
      ['unsafe counter', { counter: 2 ** 53 }],
      ['counter as text', { counter: '1' }],
      ['missing counter', { counter: undefined }],
      ['short nonce', { nonce: new Uint8Array(23) }],
      ['ciphertext shorter than its tag', { ciphertext: new Uint8Array(15) }],
      ['no sender device', { sender_device_id: '' }],
      ['no message id', { message_id: undefined }],
    ];
    for (const [name, change] of bad) expect(readWireMessage({ ...good, ...change }, 'message_id', 1), name).toBeNull();
  });
});
