import { execFile, execFileSync } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import type { Page } from 'playwright-core';
import type { Socket } from 'socket.io-client';
import { admin, sessionUser, userWithToken } from '../support/admin';
import { connectChat, request, until } from '../support/chat-socket';
import type { RunningServer } from '../support/kavro-server';
import { initiatorChains, newKeyPair, type KeyPair } from '../../web/e2ee/protocol/key-agreement';
import { sealMessage, type SealedMessage } from '../../web/e2ee/protocol/message-cipher';
import { nextSendKey, type RatchetState } from '../../web/e2ee/protocol/ratchet';
import { sodiumReady } from '../../web/e2ee/protocol/sodium';

// What the browser tests of encrypted conversations share: the views as a user finds them, the
// service's database, and devices the test plays itself over sockets of their own.

export const WAIT = { timeout: 20_000 };
export const EN = { 'kavro.locale': 'en' };
const run = promisify(execFile);

export const sidebar = (page: Page) => page.locator('.e2ee-list');
export const conversationRow = (page: Page, name: string) =>
  sidebar(page).locator('button.row').filter({ hasText: name });
export const messageRow = (page: Page, text: string) =>
  page.locator('.chat [data-message-id]').filter({ hasText: text });
export const messageTexts = (page: Page) => page.locator('.chat [data-message-id] .text').allTextContents();
export const composer = (page: Page) => page.getByRole('textbox', { name: 'Encrypted message…' });
export const cardLine = (page: Page) => page.locator('.user-card .line');

export async function write(page: Page, text: string): Promise<void> {
  await composer(page).fill(text);
  await composer(page).press('Enter');
  await messageRow(page, text.trim()).waitFor({ state: 'visible', ...WAIT });
}

// What the browser's "kavro-e2ee" database holds of one conversation: its session and messages.
export function localRecords(page: Page, conversationId: number): Promise<{ sessions: number; messages: number }> {
  return page.evaluate(
    (id) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('kavro-e2ee');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction(['sessions', 'messages'], 'readonly');
          const sessions = tx.objectStore('sessions').count(id);
          const messages = tx.objectStore('messages').index('by_conv').count(id);
          tx.oncomplete = () => {
            open.result.close();
            resolve({ sessions: sessions.result, messages: messages.result });
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    conversationId,
  );
}

const database = (server: RunningServer) => path.join(server.dataDir, 'kavro.sqlite3');

// One value of the service's database, through the sqlite3 shell.
export async function scalar(server: RunningServer, sql: string): Promise<string> {
  const { stdout } = await run('sqlite3', ['-readonly', database(server), sql]);
  return stdout.trim();
}

// Statements on the service's database while it runs, as another writer would.
export function execSql(server: RunningServer, sql: string): void {
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', database(server)], { input: sql, timeout: 30_000 });
}

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');

// Ciphertexts stored at the service as if `deviceId` had sent them, one second apart.
export function storeCiphertexts(
  server: RunningServer,
  conversationId: number,
  deviceId: string,
  sealed: (SealedMessage & { counter: number })[],
): void {
  const start = Math.floor(Date.now() / 1000) - sealed.length;
  const rows = sealed.map(
    (m, i) =>
      `(${conversationId}, '${deviceId}', ${m.counter}, X'${hex(m.ciphertext)}', X'${hex(m.nonce)}', ${start + i})`,
  );
  execSql(
    server,
    `BEGIN; INSERT INTO e2ee_messages (conversation_id, sender_device_id, counter, ciphertext, nonce, sent_at) VALUES ${rows.join(', ')}; COMMIT;`,
  );
}

export interface Account {
  id: number;
  token: string;
}

// Two accounts that are friends: `Alice` and `Bob`, as the tests call them.
export async function friends(server: RunningServer): Promise<{ alice: Account; bob: Account }> {
  const aliceToken = await userWithToken(server, 'alice', 'Alice');
  const bobToken = await userWithToken(server, 'bob', 'Bob');
  const alice = { id: (await sessionUser(server, aliceToken)).id, token: aliceToken };
  const bob = { id: (await sessionUser(server, bobToken)).id, token: bobToken };
  const [aliceSocket, bobSocket] = await Promise.all([connectChat(server, aliceToken), connectChat(server, bobToken)]);
  if ((await request(aliceSocket, 'friend:request', 'bob')).error) throw new Error('no friend request');
  if ((await request(bobSocket, 'friend:accept', alice.id)).error) throw new Error('no friendship');
  aliceSocket.disconnect();
  bobSocket.disconnect();
  return { alice, bob };
}

type Payload = Record<string, unknown>;

export interface TestDevice {
  socket: Socket;
  deviceId: string;
  invite(peerUserId: number): Promise<number>;
  accept(conversationId: number): Promise<void>;
  // The first messages of this device, the initiator, once the other side accepted.
  seal(conversationId: number, texts: string[]): Promise<(SealedMessage & { counter: number })[]>;
  close(): void;
}

// A device of `username` that the test plays over a chat socket of its own, with the client's
// key agreement, ratchet and cipher: it registers its key, invites or accepts, and seals its
// messages as a browser's device does. Device ids are hex, as the service takes them.
export async function testDevice(server: RunningServer, username: string, deviceId: string): Promise<TestDevice> {
  await sodiumReady();
  const identity = newKeyPair();
  const ephemerals = new Map<number, KeyPair>();
  const accepted = new Map<number, Payload>();
  const invites = new Set<number>();
  const token = await admin(server, 'token', username);
  const socket = await connectChat(
    server,
    token,
    (s) => {
      s.on('e2ee:conversation:accepted', (p: Payload) => accepted.set(p.conversation_id as number, p));
      s.on('e2ee:invite:incoming', (p: Payload) => invites.add(p.conversation_id as number));
    },
    deviceId,
  );
  const ask = async (event: string, payload: Payload) => {
    const ack = await request(socket, event, payload);
    if (ack.error) throw new Error(`${event} refused: ${ack.error}`);
    return ack;
  };
  await ask('e2ee:device:register', { identity_key: identity.publicKey, platform: 'web', device_name: deviceId });
  return {
    socket,
    deviceId,
    async invite(peerUserId) {
      const ephemeral = newKeyPair();
      const ack = await ask('e2ee:conversation:invite', {
        peer_user_id: peerUserId,
        initiator_ephemeral_key: ephemeral.publicKey,
      });
      const id = ack.conversation_id as number;
      ephemerals.set(id, ephemeral);
      return id;
    },
    async accept(conversationId) {
      await until(() => invites.has(conversationId), 'the invite');
      await ask('e2ee:conversation:accept', {
        conversation_id: conversationId,
        acceptor_ephemeral_key: newKeyPair().publicKey,
      });
    },
    async seal(conversationId, texts) {
      await until(() => accepted.has(conversationId), 'the acceptance');
      const acceptance = accepted.get(conversationId)!;
      const ephemeral = ephemerals.get(conversationId)!;
      const chains = initiatorChains(identity.privateKey, ephemeral.privateKey, {
        conversationId,
        initiatorDeviceId: deviceId,
        acceptorDeviceId: acceptance.peer_device_id as string,
        initiatorIdentityKey: identity.publicKey,
        acceptorIdentityKey: new Uint8Array(acceptance.peer_identity_key as Buffer),
        initiatorEphemeralKey: ephemeral.publicKey,
        acceptorEphemeralKey: new Uint8Array(acceptance.peer_ephemeral_key as Buffer),
      });
      let state: RatchetState = {
        send_chain_key: chains.sendChainKey,
        counter_send: 0,
        counter_recv: 0,
        recv_n: 1,
        skipped: [],
      };
      return texts.map((text) => {
        const step = nextSendKey(state);
        state = step.state;
        return { counter: step.counter, ...sealMessage(step.messageKey, step.counter, text) };
      });
    },
    close: () => socket.disconnect(),
  };
}
