import { get } from 'svelte/store';
import { afterEach, expect, it, vi } from 'vitest';
import { friendRequests, friends, resetAccountStores, user } from '$core/stores';
import { fakeSockets, settleFakeChat } from '$core/testing/page-sockets';
import { startMainView } from './main-view-session';
import { me } from '$core/testing/records';

// The chat socket is a fake that plays the service; requests go through the real acknowledgement path.
vi.mock('$core/api/sockets', async (original) =>
  (await import('$core/testing/page-sockets')).withFakeSockets(original),
);

const { chat } = await fakeSockets();
const requests = (event: string) => chat.emitted.filter(([name]) => name === event);
const answer = (event: string, reply: unknown) => (requests(event).at(-1)!.at(-1) as (a: unknown) => void)(reply);
const flush = async (): Promise<void> => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

afterEach(async () => {
  await settleFakeChat(chat);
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
  answer('friend:requests', {
    requests: [
      { ...me, id: 3, type: 'incoming' },
      { ...me, id: 4, type: 'outgoing' },
    ],
  });
  await flush();
  expect([get(friends).map((f) => f.id), get(friendRequests).map((r) => r.id)]).toEqual([[], [3, 4]]);

  stop();
  chat.disconnect();
  chat.open();
  expect([requests('friend:list').length, requests('friend:requests').length]).toEqual([2, 2]);
});
