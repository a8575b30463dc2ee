import 'fake-indexeddb/auto';
import { get } from 'svelte/store';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { sodiumReady } from './protocol/sodium';
import { activePair } from './testing/fake-e2ee-service';

beforeAll(async () => {
  await sodiumReady();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const authors = { me: 2, peer: 1 };

describe('the encrypted conversations on the timeline engine', () => {
  it('shows on opening what arrived while the device was away, with its authors', async () => {
    const { service, alice, bob, id } = await activePair();
    bob.online = false;
    await alice.e2ee.sendE2eeMessage(id, 'while you were out');
    bob.online = true;
    await service.settle();
    const feed = bob.e2ee.timeline.chatFeed(id, authors);
    expect(get(feed.messages)).toEqual([]);

    await bob.e2ee.timeline.ensureLoaded(id);
    expect(get(feed.messages)).toMatchObject([{ content: 'while you were out', sender_id: 1, pending: false }]);
    expect(get(feed.history)).toMatchObject({ status: 'ready', loaded: true, hasMore: false });
    expect(await feed.loadOlder()).toBe(false);
  });

  // A message pushed while older ones were still to be fetched is stored first; the list and the
  // timeline both go by the service's order.
  it('shows each message once, in the service`s order, after a catch-up that found older ones', async () => {
    const { service, alice, bob, id } = await activePair();
    bob.online = false;
    await alice.e2ee.sendE2eeMessage(id, 'first');
    await alice.e2ee.sendE2eeMessage(id, 'second');
    bob.online = true;
    await alice.e2ee.sendE2eeMessage(id, 'third');
    await service.settle();
    const feed = bob.e2ee.timeline.chatFeed(id, authors);
    expect(get(feed.messages).map((m) => m.content)).toEqual(['third']);

    await bob.e2ee.timeline.ensureLoaded(id);
    expect(get(feed.messages).map((m) => m.content)).toEqual(['first', 'second', 'third']);
  });

  it('sends the text as typed, and a lost answer leaves the copy shown as pending after the list', async () => {
    const { service, alice, bob, id } = await activePair();
    const timeline = bob.e2ee.timeline;
    const feed = timeline.chatFeed(id, authors);

    expect(await timeline.sendText(id, '  spaced out\n', authors)).toMatchObject({
      sent: { pending: false, sender_id: 2, content: '  spaced out\n' },
      error: null,
    });
    service.loseAnswer('e2ee:message:send');
    bob.online = false;
    expect(await timeline.sendText(id, 'unconfirmed', authors)).toMatchObject({ sent: { pending: true }, error: null });
    await alice.e2ee.sendE2eeMessage(id, 'meanwhile');
    expect(get(feed.messages).map((m) => [m.content, m.pending])).toEqual([
      ['  spaced out\n', false],
      ['unconfirmed', true],
    ]);
    // A refresh after the reconnection brings what was missed and finds the copy stored: the
    // service took it before the peer's message.
    bob.online = true;
    await timeline.refreshAll();
    const order = ['  spaced out\n', 'unconfirmed', 'meanwhile'];
    expect(get(feed.messages).map((m) => [m.content, m.pending])).toEqual(order.map((text) => [text, false]));
    expect(service.rows.get(id)!.messages).toHaveLength(3);
    await service.settle();
    expect(get(alice.stores.messages)[id].map((m) => m.plaintext)).toEqual(order);
  });

  it('answers a refused send with its text for the composer, and a blank one with nothing', async () => {
    const { service, bob, id } = await activePair();
    service.rows.get(id)!.status = 'delete_pending';
    expect(await bob.e2ee.timeline.sendText(id, 'refused', authors)).toEqual({ sent: null, error: 'not_active' });
    expect(await bob.e2ee.timeline.sendText(id, '   ', authors)).toEqual({ sent: null, error: null });
    expect(service.rows.get(id)!.messages).toHaveLength(0);
  });
});
