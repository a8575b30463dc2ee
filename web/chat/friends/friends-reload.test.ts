import { get } from 'svelte/store';
import { afterEach, expect, it, vi } from 'vitest';
import * as sockets from '$core/api/sockets';
import { friendRequests, friends, resetAccountStores, user } from '$core/stores';
import type { FakeSocket } from '$core/testing/fake-socket';
import { startMainView } from '../../app/main-view-session';
import { me } from '$core/testing/records';

// The chat socket is a fake that plays the service; requests go through the real acknowledgement path.
vi.mock('$core/api/sockets', async (importOriginal) => {
  const actual = await importOriginal<typeof import('$core/api/sockets')>();
  const { FakeSocket } = await import('$core/testing/fake-socket');
  const { ackRequest } = await import('$core/api/ack-request');
  const chat = new FakeSocket();
  return {
    ...actual,
    getSocket: () => chat.asSocket(),
    getVoiceSocket: () => new FakeSocket().asSocket(),
    connectSocket: vi.fn(),
    connectVoiceSocket: vi.fn(),
    disconnectVoiceSocket: vi.fn(),
    emitAck: (event: string, payload?: unknown, timeoutMs = 10_000) =>
      ackRequest(chat, event, payload, timeoutMs, { waitForConnection: true, details: true }),
    chat,
  };
});

const { chat } = sockets as unknown as { chat: FakeSocket };
const requests = (event: string) => chat.emitted.filter(([name]) => name === event);
const answer = (event: string, reply: unknown) => (requests(event).at(-1)!.at(-1) as (a: unknown) => void)(reply);
const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

afterEach(async () => {
  for (const emit of chat.emitted) {
    const ack = emit.at(-1);
    if (typeof ack === 'function') ack({ error: 'test over' });
  }
  await flush();
  chat.disconnect();
  chat.emitted.length = 0;
  resetAccountStores();
  vi.restoreAllMocks();
});

it('reloads friends and requests on every connect of the chat socket, and not once stopped', async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  user.set(me);
  const stop = startMainView('tok-1');
  expect(requests('friend:list')).toHaveLength(0);

  chat.open();
  answer('friend:list', { friends: [{ ...me, id: 2, online: true }] });
  answer('friend:requests', { requests: [{ ...me, id: 3, type: 'incoming' }] });
  await flush();
  expect([get(friends).map((f) => f.id), get(friendRequests).map((r) => r.id)]).toEqual([[2], [3]]);

  chat.disconnect();
  chat.open();
  answer('friend:list', { friends: [] });
  answer('friend:requests', { requests: [{ ...me, id: 3, type: 'incoming' }, { ...me, id: 4, type: 'outgoing' }] });
  await flush();
  expect([get(friends).map((f) => f.id), get(friendRequests).map((r) => r.id)]).toEqual([[], [3, 4]]);

  stop();
  chat.disconnect();
  chat.open();
  expect([requests('friend:list').length, requests('friend:requests').length]).toEqual([2, 2]);
});
