import { describe, expect, it } from 'vitest';
import { memoryStorage, refusing } from '$core/testing/memory-storage';
import { channel, server } from '$core/testing/records';
import {
  categoryKind,
  channelBlocks,
  channelNameOf,
  collapsedStorageKey,
  readCollapsed,
  sidebarRights,
  writeCollapsed,
} from './channel-sidebar';

describe('channel blocks', () => {
  it("files channels under their category by id, keeps list order, and a lost category's as uncategorised", () => {
    const channels = [
      channel(1),
      channel(2, 'voice', { category_id: 10 }),
      channel(3, 'text', { category_id: 99 }),
      channel(4, 'text', { category_id: '10' as unknown as number }),
    ];
    const blocks = channelBlocks(channels, [
      { id: 20, name: 'empty' },
      { id: 10, name: 'main' },
    ]);
    expect(blocks.top.map((c) => c.id)).toEqual([1, 3]);
    expect(blocks.categories.map((b) => [b.category.id, b.channels.map((c) => c.id)])).toEqual([
      [20, []],
      [10, [2, 4]],
    ]);
  });

  it.each([
    ['only voice channels', ['voice', 'voice'], 'voice'],
    ['a text channel among them', ['voice', 'text'], 'text'],
    ['no channels', [], 'text'],
  ] as const)('a category with %s offers %s first', (_, types, kind) => {
    const block = { category: { id: 1, name: 'c' }, channels: types.map((type, i) => channel(i + 1, type)) };
    expect(categoryKind(block)).toBe(kind);
  });
});

describe('a new channel name', () => {
  it.each([
    ['  Game   Night ', 'game-night'],
    ['general', 'general'],
    ['a\tb\nc', 'a-b-c'],
    ['   ', null],
    [null, null],
  ])('%j gives %j', (answer, name) => {
    expect(channelNameOf(answer)).toBe(name);
  });
});

describe('rights', () => {
  const rights = (manageChannels: boolean, manageRoles: boolean, owner = false) => ({
    manageChannels,
    manageRoles,
    settings: manageChannels || manageRoles,
    owner,
  });
  it.each([
    ['the owner', server(1, { owner_id: 5 }), rights(true, true, true)],
    ['every permission', server(1, { permission_bits: '-1' }), rights(true, true)],
    ['manage channels', server(1, { permission_bits: '8' }), rights(true, false)],
    ['manage roles', server(1, { permission_bits: '4' }), rights(false, true)],
    ['a plain member', server(1, { permission_bits: '64' }), rights(false, false)],
  ])('%s', (_, row, expected) => {
    expect(sidebarRights(row, 5)).toEqual(expected);
  });
});

describe('collapsed categories in storage', () => {
  it.each([
    ['missing', null, []],
    ['not JSON', '{oops', []],
    ['not a list', '{"1:2":true}', []],
    ['a list with other values', '["1:2", 3, null, "4:5"]', ['1:2', '4:5']],
  ])('%s reads as %j', (_, stored, keys) => {
    const storage = memoryStorage(stored === null ? {} : { [collapsedStorageKey]: stored });
    expect([...readCollapsed(() => storage)]).toEqual(keys);
  });

  it('writes the whole set, and storage that refuses is ignored', () => {
    const storage = memoryStorage();
    writeCollapsed(() => storage, new Set(['1:2', '3:4']));
    expect(storage.getItem(collapsedStorageKey)).toBe('["1:2","3:4"]');
    expect(() => writeCollapsed(refusing, new Set(['1:2']))).not.toThrow();
    expect([...readCollapsed(refusing)]).toEqual([]);
  });
});
