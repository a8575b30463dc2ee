import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import type { FriendRow } from './records';
import { activeChannelId, activeChat, activeServerId, resetAccountStores } from './stores';
import { dmRow, me } from './testing/records';
import {
  arrivesUnread,
  computeDmUnreadBadges,
  computeServersWithUnread,
  countUnread,
  endVisit,
  firstUnreadByChannel,
  firstUnreadByChat,
  forgetUnread,
  markSeen,
  channelUnread,
  unreadByChat,
} from './unread';

const friend = (id: number, name: string): FriendRow => ({
  ...me,
  id,
  username: name.toLowerCase(),
  display_name: name,
  online: true,
  nickname: null,
});

const state = () => ({
  chats: get(unreadByChat),
  chatMarks: get(firstUnreadByChat),
  channels: get(channelUnread),
  channelMarks: get(firstUnreadByChannel),
});

beforeEach(() => resetAccountStores());

describe('counts and marks', () => {
  it('counts each message, keeps the first mark, and clears count and mark separately', () => {
    countUnread({ chat: 'dm:2' }, 10);
    countUnread({ chat: 'dm:2' }, 11);
    countUnread({ channel: 5 }, 40);
    expect(state()).toEqual({
      chats: { 'dm:2': 2 },
      chatMarks: { 'dm:2': 10 },
      channels: { 5: 1 },
      channelMarks: { 5: 40 },
    });

    markSeen({ chat: 'dm:2' });
    markSeen({ channel: 5 });
    expect(state()).toEqual({ chats: {}, chatMarks: { 'dm:2': 10 }, channels: {}, channelMarks: { 5: 40 } });
    endVisit({ chat: 'dm:2' });
    expect(get(firstUnreadByChat)).toEqual({});
  });

  it('forgets the places that are gone, and nothing else', () => {
    countUnread({ chat: 'group:7' }, 1);
    countUnread({ chat: 'dm:2' }, 2);
    countUnread({ channel: 5 }, 3);
    countUnread({ channel: 6 }, 4);
    forgetUnread([{ chat: 'group:7' }, { channel: 5 }]);
    expect(state()).toEqual({
      chats: { 'dm:2': 1 },
      chatMarks: { 'dm:2': 2 },
      channels: { 6: 1 },
      channelMarks: { 6: 4 },
    });
  });

  it('leaves a map that does not change the same value', () => {
    const before = get(unreadByChat);
    markSeen({ chat: 'dm:9' });
    forgetUnread([{ chat: 'dm:9' }]);
    expect(get(unreadByChat)).toBe(before);
  });

  it('is put back by the account reset', () => {
    countUnread({ chat: 'dm:2' }, 1);
    countUnread({ channel: 5 }, 2);
    resetAccountStores();
    expect(state()).toEqual({ chats: {}, chatMarks: {}, channels: {}, channelMarks: {} });
  });
});

describe('arrivesUnread', () => {
  it('a chat is shown only while no server view hides it; a channel while it is selected', () => {
    activeChat.set({ kind: 'dm', userId: 2 });
    expect([arrivesUnread({ chat: 'dm:2' }), arrivesUnread({ chat: 'dm:3' })]).toEqual([false, true]);
    activeServerId.set(1);
    activeChannelId.set(5);
    expect([arrivesUnread({ chat: 'dm:2' }), arrivesUnread({ channel: 5 }), arrivesUnread({ channel: 6 })]).toEqual([
      true,
      false,
      true,
    ]);
  });
});

describe('summaries', () => {
  it('direct-message badges take valid dm keys only, names from the conversation, then the friend, then "?"', () => {
    const unread = { 'dm:5': 1, 'dm:6': 3, 'dm:9': 1, 'dm:0': 4, 'dm:abc': 2, 'group:5': 8, 'dm:7': 0 };
    const conversations = [{ ...dmRow(5), username: 'conv-five', avatar_url: '/a/5' }];
    expect(computeDmUnreadBadges(unread, conversations, [friend(5, 'Five'), friend(6, 'Six')])).toEqual([
      { userId: 6, username: 'six', display_name: 'Six', avatar_url: null, count: 3 },
      { userId: 9, username: '?', display_name: null, avatar_url: null, count: 1 },
      { userId: 5, username: 'conv-five', display_name: 'Five', avatar_url: '/a/5', count: 1 },
    ]);
  });

  it('servers with unread come from counts above zero that have a server', () => {
    const serverOf = { 11: 1, 12: 1, 21: 2 };
    expect(computeServersWithUnread({ 11: 0, 21: 0 }, serverOf)).toEqual(new Set());
    expect(computeServersWithUnread({ 11: 0, 12: 2, 21: 1, 77: 5 }, serverOf)).toEqual(new Set([1, 2]));
  });
});
