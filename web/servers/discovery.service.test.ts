import { beforeEach, describe, expect, it } from 'vitest';
import { ackSocket, type AckSocket } from '$core/testing/ack-socket';
import { createDiscoveryService, type DiscoveryService } from './discovery.service';

let chat: AckSocket;
let discovery: DiscoveryService;

beforeEach(() => {
  chat = ackSocket();
  discovery = createDiscoveryService({ link: chat.link });
});

describe('the public server directory', () => {
  it('pages by offset and drops rows that are no servers', async () => {
    const found = discovery.discoverServers('art', 2, 30);
    expect(chat.sent('server:discover')).toEqual([{ search: 'art', limit: 30, offset: 60 }]);
    const row = { id: 5, name: 'Art', icon_url: null, member_count: 9, discovery_tags: ['draw', 3], isMember: true };
    chat.reply('server:discover', { servers: [row, { name: 'no id' }, null] });
    expect(await found).toEqual([{ ...row, discovery_description: null, discovery_tags: ['draw'] }]);
  });

  it('joining a public server gives the server; failures reject for the dialog to show', async () => {
    const joined = discovery.joinPublicServer(5);
    chat.reply('server:join-public', { server: { id: 5, name: 'Art' } });
    expect(await joined).toMatchObject({ id: 5 });
    const refused = discovery.joinPublicServer(6);
    chat.reply('server:join-public', { error: 'You are banned' });
    await expect(refused).rejects.toThrow('You are banned');
  });
});

describe('discovery settings', () => {
  it('are normalised when read, null when the read fails', async () => {
    const read = discovery.getDiscoverySettings(5);
    chat.reply('server:get-discovery', { isPublic: 1, discovery_tags: 'art' });
    expect(await read).toEqual({ isPublic: true, discovery_description: '', discovery_tags: [] });
    const failed = discovery.getDiscoverySettings(5);
    chat.reply('server:get-discovery', { error: 'Owner only' });
    expect(await failed).toBeNull();
  });

  it('an update sends null for what is not given and rejects on failure', async () => {
    const saved = discovery.updateDiscoverySettings(5, { isPublic: true, discovery_tags: ['art'] });
    expect(chat.sent('server:update-discovery')).toEqual([
      { serverId: 5, isPublic: true, discovery_description: null, discovery_tags: ['art'] },
    ]);
    chat.reply('server:update-discovery', { isPublic: true, discovery_description: 'Hi', discovery_tags: ['art'] });
    expect(await saved).toEqual({ isPublic: true, discovery_description: 'Hi', discovery_tags: ['art'] });
    const refused = discovery.updateDiscoverySettings(5, { isPublic: false });
    chat.reply('server:update-discovery', { error: 'Too many tags' });
    await expect(refused).rejects.toThrow('Too many tags');
  });
});
