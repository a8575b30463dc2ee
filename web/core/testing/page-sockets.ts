// The page's sockets in tests, swapped for doubles that the test plays the service with. A view
// test takes the chat-socket double with the real chat link on top (`withPageChat`, then
// `pageChat()` to answer as the service); a test of the whole main view takes both sockets as
// fakes it opens and drops itself, with the connect calls recorded (`withFakeSockets`, then
// `fakeSockets()`). A test file names one in its mock of the sockets module:
//   vi.mock('$core/api/sockets', async (original) =>
//     (await import('$core/testing/page-sockets')).withPageChat(original));
import type { AckSocket } from './ack-socket';
import type { FakeSocket } from './fake-socket';

type Sockets = typeof import('../api/sockets');
type FakeSockets = { chat: FakeSocket; voice: FakeSocket };

// Kept here as the mock makes them: a module first loaded by a mock factory does not see the
// mocked module through its own imports.
let chatDouble: AckSocket | null = null;
let fakes: FakeSockets | null = null;

// Loading the page's sockets runs the test file's mock, which makes the doubles.
async function made<T>(pick: () => T | null): Promise<T> {
  await import('../api/sockets');
  const doubles = pick();
  if (doubles === null) throw new Error("the test file's vi.mock of the page sockets did not run");
  return doubles;
}

export async function withPageChat(original: () => Promise<unknown>): Promise<Sockets> {
  const actual = (await original()) as Sockets;
  const { ackSocket } = await import('./ack-socket');
  const { writable } = await import('svelte/store');
  const chat = ackSocket();
  chatDouble = chat;
  // Connected like the double; a test that drops the connection sets it.
  const connectionState = writable<import('../api/sockets').ConnectionState>('connected');
  const connectionStatus = writable<import('../api/sockets').ConnectionStatus>('connected');
  return {
    ...actual,
    connectionState,
    connectionStatus,
    getSocket: () => chat.socket.asSocket(),
    emitAck: chat.emitAck,
  };
}

export const pageChat = (): Promise<AckSocket> => made(() => chatDouble);

export async function withFakeSockets(original: () => Promise<unknown>): Promise<Sockets> {
  const actual = (await original()) as Sockets;
  const { vi } = await import('vitest');
  const { writable } = await import('svelte/store');
  const { FakeSocket } = await import('./fake-socket');
  const { ackRequest } = await import('../api/ack-request');
  const chat = new FakeSocket();
  const voice = new FakeSocket();
  fakes = { chat, voice };
  return {
    ...actual,
    connectionState: writable('connected' as const),
    connectionStatus: writable('connected' as const),
    getSocket: () => chat.asSocket(),
    getVoiceSocket: () => voice.asSocket(),
    connectSocket: vi.fn(),
    connectVoiceSocket: vi.fn(),
    disconnectSocket: vi.fn(),
    disconnectVoiceSocket: vi.fn(),
    emitAck: ((event: string, payload?: unknown, timeoutMs = 10_000) =>
      ackRequest(chat, event, payload, timeoutMs, { waitForConnection: true, details: true })) as Sockets['emitAck'],
  };
}

export const fakeSockets = (): Promise<FakeSockets> => made(() => fakes);

// Answers whatever the test left unanswered, so that no reload of one test holds up the next,
// and drops the connection.
export async function settleFakeChat(chat: FakeSocket): Promise<void> {
  for (const emit of chat.emitted) {
    const ack = emit.at(-1);
    if (typeof ack === 'function') ack({ error: 'test over' });
  }
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
  chat.disconnect();
  chat.emitted.length = 0;
}
