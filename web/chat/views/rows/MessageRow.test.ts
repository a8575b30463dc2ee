// Rows against the real messaging services, with the page's chat socket played by the test.
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelMessage, FriendRow, Message } from '$core/records';
import { activeChat, activeChannelId, activeServerId, friends, resetAccountStores, user } from '$core/stores';
import {
  closeContextMenu,
  contextMenu,
  type ContextMenuEntry,
  type ContextMenuItem,
} from '$kit/context-menu/context-menus';
import { dialogQueue, resolveDialog } from '$kit/dialogs/dialogs';
import { openModals } from '$core/modals';
import { me, stored } from '$core/testing/records';
import ChannelMessageRow from './ChannelMessageRow.svelte';
import MessageRow from './MessageRow.svelte';
import { pageChat } from '$core/testing/page-sockets';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const partner: FriendRow = { ...me, id: 2, username: 'ada', display_name: 'Ada', online: true, nickname: null };

let row: ReturnType<typeof mount> | null = null;

function show(msg: Message, props: Record<string, unknown> = {}): HTMLElement {
  row = mount(MessageRow, { target: document.body, props: { msg, otherUserId: 2, ...props } });
  flushSync();
  return document.querySelector('article.msg')!;
}

function showChannel(msg: ChannelMessage): HTMLElement {
  row = mount(ChannelMessageRow, { target: document.body, props: { msg } });
  flushSync();
  return document.querySelector('article.msg')!;
}

function rightClick(el: HTMLElement): readonly ContextMenuItem[] {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
  return get(contextMenu)?.items ?? [];
}

const labels = (items: readonly ContextMenuItem[]): string[] =>
  items.map((item) => (item.separator ? '—' : item.label));

const channelMessage = (senderId: number, extra: Partial<ChannelMessage> = {}): ChannelMessage => ({
  ...stored(7, senderId, 'from a hook'),
  channel_id: 9,
  sender_username: 'hook',
  sender_display_name: null,
  sender_avatar_url: null,
  bot_id: null,
  webhook_id: null,
  embeds: [],
  ...extra,
});

beforeEach(() => {
  resetAccountStores();
  user.set(me);
  friends.set([partner]);
  activeChat.set({ kind: 'dm', userId: 2 });
});

afterEach(() => {
  if (row) unmount(row);
  row = null;
  closeContextMenu();
  for (const request of get(dialogQueue)) resolveDialog(request.id, false);
  document.body.innerHTML = '';
});

describe('message text', () => {
  it('stays literal text: markup is never interpreted', () => {
    const article = show(stored(5, 2, '<b>bold</b> <img src=x onerror=alert(1)>'));
    const text = article.querySelector('.text')!;
    expect(text.textContent).toBe('<b>bold</b> <img src=x onerror=alert(1)>');
    expect(text.querySelector('b, img')).toBeNull();
  });

  it('shows a media-only message without a text block and offers no copy', () => {
    const article = show(
      stored(5, 1, '\u200b', {
        media: [{ media_id: 3, media_type: 'image/png', media_name: 'a.png' }],
        has_media: true,
      }),
    );
    expect(article.querySelector('.text')).toBeNull();
    expect(labels(rightClick(article))).not.toContain('Copy text');
  });
});

describe('links', () => {
  it('asks about an invite link of this service in place; other links leave the app', () => {
    const article = show(stored(5, 2, 'join http://127.0.0.1:8470/invite/AbC123 or read https://example.org/x'));
    const [invite, other] = article.querySelectorAll<HTMLAnchorElement>('a.msg-link');
    const click = (a: HTMLAnchorElement) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true });
      a.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(click(invite)).toBe(true);
    expect(get(openModals)).toEqual([{ kind: 'joinInvite', code: 'AbC123' }]);
    const opened = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    expect(click(other)).toBe(true);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(get(openModals)).toHaveLength(1);
    opened.mockRestore();
  });
});

describe('the context menu', () => {
  it.each([
    { who: 'mine', sender: 1, expected: ['Reply', 'Add reaction', 'Copy text', '—', 'Edit', 'Delete'] },
    {
      who: "the partner's",
      sender: 2,
      expected: ['Reply', 'Add reaction', 'Copy text', '—', 'View profile', 'Report message'],
    },
  ])('of $who message', ({ sender, expected }) => {
    expect(labels(rightClick(show(stored(5, sender, 'hello'))))).toEqual(expected);
  });

  it('offers a webhook message posted under my id neither edit nor delete', () => {
    activeServerId.set(4);
    activeChannelId.set(9);
    const article = showChannel(channelMessage(1, { webhook_id: 3 }));
    expect(labels(rightClick(article))).toEqual(['Reply', 'Add reaction', 'Copy text', '—', 'Report message']);
    expect(article.classList.contains('mine')).toBe(false);
    expect(article.querySelector('.badge')?.textContent).toBe('APP');
  });

  it('deletes my message only after the confirmation', async () => {
    const items = rightClick(show(stored(5, 1, 'hello')));
    const remove = items.find((item): item is ContextMenuEntry => !item.separator && item.label === 'Delete');
    void remove?.onClick?.();
    await tick();
    const [request] = get(dialogQueue);
    expect([request.title, request.message, request.variant]).toEqual(['Delete', 'Delete this message?', 'danger']);
    expect(chat.sent('message:delete')).toEqual([]);
    resolveDialog(request.id, true);
    await tick();
    expect(chat.sent('message:delete')).toEqual([{ messageId: 5 }]);
  });
});

describe('reactions', () => {
  it('count everyone, mark mine, and a click on mine takes it back', () => {
    const article = show(stored(5, 2, 'hi', { reactions: { '👍': [1, 2], '🎉': [] } }));
    const chips = [...article.querySelectorAll<HTMLButtonElement>('.chip:not(.add)')];
    expect(chips.map((c) => [c.textContent?.replace(/\s+/g, ''), c.classList.contains('mine')])).toEqual([
      ['👍2', true],
    ]);
    chips[0].click();
    expect(chat.sent('message:reaction:remove')).toEqual([{ messageId: 5, reaction: '👍' }]);
  });
});
