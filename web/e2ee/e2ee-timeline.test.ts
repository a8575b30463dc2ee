import 'fake-indexeddb/auto';
import { get } from 'svelte/store';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { createE2eeTimeline } from './e2ee-timeline';
import { sodiumReady } from './protocol/sodium';
import { activePair, type FakeDevice } from './testing/fake-e2ee-service';

beforeAll(async () => {
  await sodiumReady();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const timelineOf = (device: FakeDevice) =>
  createE2eeTimeline(device.e2ee, device.stores, { handleRateLimitError: () => false });
const authors = { me: 2, peer: 1 };

describe('the encrypted conversations on the timeline engine', () => {
  it('shows on opening what arrived while the device was away, with its authors', async () => {
    const { service, alice, bob, id } = await activePair();
    bob.online = false;
    await alice.e2ee.sendE2eeMessage(id, 'while you were out');
    bob.online = true;
    await service.settle();
    const timeline = timelineOf(bob);
    const feed = timeline.chatFeed(id, authors);
    expect(get(feed.messages)).toEqual([]);

    await timeline.ensureLoaded(id);
    expect(get(feed.messages)).toMatchObject([{ content: 'while you were out', sender_id: 1, pending: false }]);
    expect(get(feed.history)).toMatchObject({ status: 'ready', loaded: true, hasMore: false });
    // The service keeps no readable history: there is nothing older to ask for.
    expect(await feed.loadOlder()).toBe(false);
  });

  it('sends through the e2ee send, and a lost answer leaves the copy shown as pending', async () => {
    const { service, bob, id } = await activePair();
    const timeline = timelineOf(bob);
    const feed = timeline.chatFeed(id, authors);

    expect(await timeline.sendText(id, 'confirmed', authors)).toMatchObject({ pending: false, sender_id: 2 });
    service.loseAnswer('e2ee:message:send');
    bob.online = false;
    expect(await timeline.sendText(id, 'unconfirmed', authors)).toMatchObject({ pending: true });
    expect(get(feed.messages).map((m) => [m.content, m.pending])).toEqual([
      ['confirmed', false],
      ['unconfirmed', true],
    ]);
    // A refresh after the reconnection sends it again and confirms it, once.
    bob.online = true;
    await timeline.refreshAll();
    expect(get(feed.messages).map((m) => m.pending)).toEqual([false, false]);
    expect(service.rows.get(id)!.messages).toHaveLength(2);
  });

  it('refuses a blank text without sending', async () => {
    const { service, bob, id } = await activePair();
    expect(await timelineOf(bob).sendText(id, '   ', authors)).toBeNull();
    expect(service.rows.get(id)!.messages).toHaveLength(0);
  });
});
