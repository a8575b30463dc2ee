import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createRestClient } from '$core/api/rest-client';
import { fakeRest, type RestAnswers } from '$core/testing/fake-rest';
import { resetAccountStores, serverBotsByServer, activeServerId, toasts } from '$core/stores';
import { createBots } from './bots.service';
import { createServerBots } from './server-bots';

// The chat service's side: every request is seen; each answers from the table, else 200 {}.
function fakeService(answers: RestAnswers = {}) {
  const service = fakeRest(answers);
  const { rest } = createRestClient({ fetch: service.fetch, baseUrl: 'https://chat.test', token: () => 'tok' });
  return { rest, ...service };
}

const toastTexts = (): string[] => get(toasts).map((t) => `${t.kind}: ${t.message}`);

beforeEach(() => {
  resetAccountStores();
  toasts.clear();
});

describe('the bots module', () => {
  it('sends each call where the service takes it, with the session token', async () => {
    const { rest, seen, lines } = fakeService({
      'POST /api/bots': { body: { bot: { id: 5, name: 'Helper', username: 'helper', token: 't0k' } } },
    });
    const bots = createBots({ rest });
    expect((await bots.createBot('Helper', 'helper'))?.token).toBe('t0k');
    await bots.updateBot(5, { remove_avatar: true });
    await bots.regenerateBotToken(5);
    await bots.deleteBot(5);
    await bots.listBotServers(5);
    await bots.addBotToServer(5, 9);
    await bots.removeBotFromServer(5, 9);
    await bots.updateBotEventConfig(5, { event_url: null, events_enabled: true });
    await bots.listServerCommands(9);
    await bots.invokeCommand({ serverId: 9, channelId: 2, botId: 5, command: 'ping', options: {} });
    await bots.listServerBots(9);
    await bots.listMyBots();
    expect(lines()).toEqual([
      'POST /api/bots {"name":"Helper","username":"helper"}',
      'PATCH /api/bots/5 {"remove_avatar":true}',
      'POST /api/bots/5/regenerate-token',
      'DELETE /api/bots/5',
      'GET /api/bots/5/servers',
      'POST /api/bots/5/add-to-server {"serverId":9}',
      'POST /api/bots/5/leave-server {"serverId":9}',
      'POST /api/bots/5/event-config {"event_url":null,"events_enabled":true}',
      'GET /api/bots/server/9/commands',
      'POST /api/bots/commands/invoke {"serverId":9,"channelId":2,"botId":5,"command":"ping","options":{}}',
      'GET /api/bots/server/9/list',
      'GET /api/bots/me',
    ]);
    expect(new Set(seen.map((s) => s.authorization))).toEqual(new Set(['Bearer tok']));
    expect(toastTexts()).toEqual([]);
  });

  it.each([
    ['listMyBots', (b: ReturnType<typeof createBots>) => b.listMyBots(), [], "Couldn't load bots."],
    ['createBot', (b: ReturnType<typeof createBots>) => b.createBot('A', 'abc'), null, "Couldn't create bot."],
    ['updateBot', (b: ReturnType<typeof createBots>) => b.updateBot(1, { name: 'x' }), null, "Couldn't update bot."],
    [
      'regenerateBotToken',
      (b: ReturnType<typeof createBots>) => b.regenerateBotToken(1),
      null,
      "Couldn't regenerate token.",
    ],
    ['deleteBot', (b: ReturnType<typeof createBots>) => b.deleteBot(1), false, "Couldn't delete bot."],
    ['listBotServers', (b: ReturnType<typeof createBots>) => b.listBotServers(1), [], "Couldn't load bot servers."],
    [
      'addBotToServer',
      (b: ReturnType<typeof createBots>) => b.addBotToServer(1, 2),
      false,
      "Couldn't add bot to server.",
    ],
    [
      'removeBotFromServer',
      (b: ReturnType<typeof createBots>) => b.removeBotFromServer(1, 2),
      false,
      "Couldn't remove bot from server.",
    ],
    [
      'invokeCommand',
      (b: ReturnType<typeof createBots>) =>
        b.invokeCommand({ serverId: 1, channelId: 2, botId: 3, command: 'x', options: {} }),
      false,
      'Command failed.',
    ],
  ])(
    '%s fails to its failure value with the fallback text when the service says nothing',
    async (_, run, failed, text) => {
      const fetch = vi.fn(async () => new Response('', { status: 500 }));
      const { rest } = createRestClient({
        fetch: fetch as unknown as typeof globalThis.fetch,
        baseUrl: 'https://chat.test',
        token: () => 'tok',
      });
      expect(await run(createBots({ rest }))).toEqual(failed);
      expect(toastTexts()).toEqual([`danger: ${text}`]);
    },
  );

  it("shows the service's own text, and the server's lists fail silently to empty ones", async () => {
    const refusal = { status: 409, body: { error: 'That username is taken.' } };
    const { rest } = fakeService({
      'POST /api/bots': refusal,
      'GET /api/bots/server/4/commands': { status: 404, body: { error: 'Server not found.' } },
      'GET /api/bots/server/4/list': { status: 404, body: { error: 'Server not found.' } },
    });
    const bots = createBots({ rest });
    expect(await bots.createBot('Copy', 'helper')).toBeNull();
    expect(await bots.listServerCommands(4)).toEqual([]);
    expect(await bots.listServerBots(4)).toEqual([]);
    expect(toastTexts()).toEqual(['danger: That username is taken.']);
  });

  it('reads an event secret only when the service issued one', async () => {
    const { rest } = fakeService({
      'POST /api/bots/1/event-config': {
        body: { event_url: 'https://x.example/in', events_enabled: true, event_secret: 's3' },
      },
      'POST /api/bots/2/event-config': { body: { event_url: null, events_enabled: false } },
    });
    const bots = createBots({ rest });
    expect(await bots.updateBotEventConfig(1, { regenerate_secret: true })).toEqual({
      event_url: 'https://x.example/in',
      events_enabled: true,
      event_secret: 's3',
    });
    expect(await bots.updateBotEventConfig(2, { event_url: null, events_enabled: false })).toEqual({
      event_url: null,
      events_enabled: false,
    });
  });
});

describe("a server's bots", () => {
  it('load when the server is first selected, and again on a reconnection', async () => {
    const bot = { id: 7, name: 'Helper', username: 'helper', avatar_url: null, added_at: '', added_by: 1 };
    const listServerBots = vi.fn(async (serverId: number) => (serverId === 3 ? [bot] : []));
    const loader = createServerBots({ listServerBots });
    const unbind = loader.bindServerBots();
    activeServerId.set(3);
    await vi.waitFor(() => expect(get(serverBotsByServer)).toEqual({ 3: [bot] }));
    activeServerId.set(null);
    activeServerId.set(3);
    expect(listServerBots).toHaveBeenCalledTimes(1);
    activeServerId.set(4);
    await vi.waitFor(() => expect(get(serverBotsByServer)).toEqual({ 3: [bot], 4: [] }));
    await loader.reloadLoadedServerBots();
    expect(listServerBots.mock.calls.map(([id]) => id).sort()).toEqual([3, 3, 4, 4]);
    unbind();
    activeServerId.set(5);
    expect(listServerBots).toHaveBeenCalledTimes(4);
  });
});
