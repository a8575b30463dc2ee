// The friend's items of a conversation row's menu, against the real friends service; the test
// plays the chat service.
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { closeModal, nicknameEditorTargetId } from '$core/modals';
import { friends, resetAccountStores, user } from '$core/stores';
import { me } from '$core/testing/records';
import { pageChat } from '$core/testing/page-sockets';
import { answerDialog, openDialogs, settle } from '$kit/testing/view-testing';
import { friendMenuItems } from './friend-menu';

vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-sockets')).withPageChat(original));

const chat = await pageChat();

const choose = async (label: string): Promise<void> => {
  await friendMenuItems(2)
    .find((item) => item.label === label)!
    .onClick?.();
};

beforeEach(() => {
  resetAccountStores();
  chat.socket.emitted.length = 0;
  user.set(me);
  friends.set([{ ...me, id: 2, username: 'ada', display_name: 'Ada', online: true, nickname: null }]);
});

afterEach(async () => {
  for (const request of openDialogs()) await answerDialog(false);
  closeModal('nickname');
});

describe("a friend's menu items", () => {
  it('open the nickname editor for that friend', async () => {
    expect(friendMenuItems(2).map((item) => item.label)).toEqual(['Set nickname', 'Remove friend']);
    await choose('Set nickname');
    expect(get(nicknameEditorTargetId)).toBe(2);
  });

  it.each([
    ['removes the friend once confirmed', true, [2]],
    ['leaves the friend when the removal is declined', false, []],
  ])('%s', async (_name, confirmed, sent) => {
    void choose('Remove friend');
    await settle();
    const asked = await answerDialog(confirmed);
    expect([asked.title, asked.message, asked.confirmLabel, asked.variant]).toEqual([
      'Remove friend',
      'Remove friend?',
      'Remove friend',
      'danger',
    ]);
    expect(chat.sent('friend:remove')).toEqual(sent);
  });
});
