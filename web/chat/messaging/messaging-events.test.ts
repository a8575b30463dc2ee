import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '$core/testing/fake-socket';
import { activeChat, activeServerId, conversations, messagesByChat } from '$core/stores';
import type { ChatTarget } from '$core/records';
import { collect } from '$core/testing/collect';
import { at, dmRow, groupRow, ME, raw, stored } from '$core/testing/records';
import { messagingFixture, type MessagingFixture } from '../testing/messaging-fixtures';
import { firstUnreadByChat, unreadByChat } from '$core/unread';
import { bindMessagingEvents } from './messaging-events';

let f: MessagingFixture;
let pushes: FakeSocket;
let unbind: () => void;

beforeEach(() => {
  f = messagingFixture();
  pushes = new FakeSocket();
  unbind = bindMessagingEvents(pushes.asSocket(), f.messaging);
});

afterEach(() => unbind());

const dmPush = (senderId: unknown, message: unknown, recipientId: unknown = ME) =>
  pushes.fire('message:received', { senderId, recipientId, message });
const groupPush = (groupId: unknown, senderId: unknown, message: unknown) =>
  pushes.fire('group:message:received', { groupId, senderId, message });

describe('unread counting', () => {
  interface Case {
    name: string;
    open: ChatTarget | null;
    serverId: number | null;
    push: () => void;
    unread: Record<string, number>;
    firstUnread: Record<string, number>;
  }

  it.each<Case>([
    {
      name: 'a push for the open direct chat counts nothing',
      open: { kind: 'dm', userId: 2 },
      serverId: null,
      push: () => dmPush(2, raw(10, 2)),
      unread: {},
      firstUnread: {},
    },
    {
      name: 'the same push while a server view hides the chat counts, and the first id stays',
      open: { kind: 'dm', userId: 2 },
      serverId: 7,
      push: () => {
        dmPush(2, raw(10, 2));
        dmPush(2, raw(11, 2));
      },
      unread: { 'dm:2': 2 },
      firstUnread: { 'dm:2': 10 },
    },
    {
      name: 'a push for another chat counts; a repeated push does not count twice',
      open: { kind: 'dm', userId: 3 },
      serverId: null,
      push: () => {
        dmPush('2', raw(10, 2));
        dmPush(2, raw(10, 2));
      },
      unread: { 'dm:2': 1 },
      firstUnread: { 'dm:2': 10 },
    },
    {
      name: "a group push of the user's own message never counts",
      open: null,
      serverId: null,
      push: () => groupPush(9, ME, raw(20, ME)),
      unread: {},
      firstUnread: {},
    },
    {
      name: 'a group push from a member counts unless that group is open',
      open: { kind: 'group', groupId: 8 },
      serverId: null,
      push: () => {
        groupPush(9, 2, raw(20, 2));
        groupPush(8, 2, raw(21, 2));
      },
      unread: { 'group:9': 1 },
      firstUnread: { 'group:9': 20 },
    },
  ])('$name', ({ open, serverId, push, unread, firstUnread }) => {
    activeChat.set(open);
    activeServerId.set(serverId);
    push();
    expect(get(unreadByChat)).toEqual(unread);
    expect(get(firstUnreadByChat)).toEqual(firstUnread);
  });
});

describe('message pushes', () => {
  it('files a direct message sent from another device of the user under the partner, uncounted', () => {
    conversations.set([dmRow(3, 1), dmRow(7, 0)]);
    dmPush(ME, raw(30, ME), 7);
    expect(get(messagesByChat)).toEqual({ 'dm:7': [stored(30, ME)] });
    expect(get(unreadByChat)).toEqual({});
    expect(get(conversations).map((c) => [c.id, c.last_message_at])).toEqual([
      [107, at(30)],
      [103, at(1)],
    ]);
    // Without a recipient other than the user there is no chat to file it under.
    dmPush(ME, raw(31, ME), null);
    dmPush(ME, raw(32, ME), ME);
    expect(Object.keys(get(messagesByChat))).toEqual(['dm:7']);
  });

  it('a message from a partner without a row appends it and reloads the conversation list', () => {
    conversations.set([dmRow(3, 1)]);
    dmPush(4, raw(40, 4));
    expect(get(messagesByChat)).toEqual({ 'dm:4': [stored(40, 4)] });
    expect(f.chat.sent('conversations:list')).toEqual([undefined]);
  });

  it('a group message moves its row first and never fetches a missing row', () => {
    conversations.set([dmRow(3, 5), groupRow(9, 1)]);
    groupPush(9, ME, raw(50, ME));
    groupPush(6, 2, raw(51, 2));
    expect(get(conversations).map((c) => c.id)).toEqual([9, 103]);
    expect(Object.keys(get(messagesByChat))).toEqual(['group:9', 'group:6']);
    expect(f.chat.socket.emitted).toEqual([]);
  });

  it.each([
    ['a direct push without a message', () => dmPush(2, undefined)],
    ['a direct push with a message without an id', () => dmPush(2, { content: 'x' })],
    ['a direct push without a sender', () => dmPush(null, raw(1, 2))],
    ['a group push without a group', () => groupPush(undefined, 2, raw(1, 2))],
    ['a payload that is no record', () => pushes.fire('message:received', 'junk')],
  ])('ignores %s', (_name, push) => {
    const lists = collect(messagesByChat);
    push();
    expect(lists).toEqual([{}]);
  });
});

describe('edit, delete and reaction pushes', () => {
  beforeEach(() => {
    messagesByChat.set({
      'dm:2': [stored(5, 2), stored(6, ME)],
      'group:9': [stored(7, 3)],
    });
  });

  it('changes the message in whichever list holds it, with new lists each time', () => {
    const before = get(messagesByChat);
    pushes.fire('message:edited', { messageId: 6, content: 'edited', edited_at: at(9) });
    pushes.fire('message:reaction:updated', { messageId: 7, reactions: { '👍': [1, 2] } });
    pushes.fire('message:deleted', { messageId: 5 });
    expect(get(messagesByChat)).toEqual({
      'dm:2': [stored(6, ME, 'edited', { edited_at: at(9) })],
      'group:9': [stored(7, 3, 'm7', { reactions: { '👍': [1, 2] } })],
    });
    expect(before['dm:2']).toEqual([stored(5, 2), stored(6, ME)]);
    pushes.fire('message:reaction:updated', { messageId: 7 });
    expect(get(messagesByChat)['group:9'][0].reactions).toBeNull();
  });

  it.each([
    ['an edit with a text id', 'message:edited', { messageId: '6', content: 'x', edited_at: at(1) }],
    ['a deletion with a text id', 'message:deleted', { messageId: '5' }],
    ['a reaction with a text id', 'message:reaction:updated', { messageId: '7', reactions: {} }],
    ['an edit of a message in no list', 'message:edited', { messageId: 99, content: 'x', edited_at: at(1) }],
    ['a reaction of a message in no list', 'message:reaction:updated', { messageId: 99, reactions: {} }],
    ['a deletion of a message in no list', 'message:deleted', { messageId: 99 }],
  ])('%s changes nothing and emits nothing', (_name, event, payload) => {
    const lists = collect(messagesByChat);
    pushes.fire(event, payload);
    expect(lists).toHaveLength(1);
  });
});

describe('binding', () => {
  it('unbinding removes exactly the five handlers it added', () => {
    const other = vi.fn();
    pushes.on('message:received', other);
    const events = ['message:received', 'group:message:received', 'message:edited', 'message:deleted', 'message:reaction:updated'];
    expect(events.map((e) => pushes.listenerCount(e))).toEqual([2, 1, 1, 1, 1]);
    unbind();
    expect(events.map((e) => pushes.listenerCount(e))).toEqual([1, 0, 0, 0, 0]);
    dmPush(2, raw(1, 2));
    expect(get(messagesByChat)).toEqual({});
    expect(other).toHaveBeenCalledTimes(1);
  });
});
