import { describe, expect, it } from 'vitest';
import type { ChannelMessage, Message } from '$core/records';
import { stored } from '$core/testing/records';
import { channelAuthorKey, isNearBottom, shiftToShow, shouldShowHeader } from './chat-list';

const base = Date.UTC(2030, 0, 1, 12, 0, 0);
const sent = (id: number, senderId: number, msAfter: number): Message =>
  stored(id, senderId, `m${id}`, { created_at: new Date(base + msAfter).toISOString() });

describe('shouldShowHeader', () => {
  it.each([
    { why: 'the first message', list: [sent(1, 2, 0)], index: 0, header: true },
    { why: 'the same author within the window', list: [sent(1, 2, 0), sent(2, 2, 299_999)], index: 1, header: false },
    {
      why: 'the same author exactly at the window edge',
      list: [sent(1, 2, 0), sent(2, 2, 300_000)],
      index: 1,
      header: false,
    },
    {
      why: 'the same author one millisecond past the window',
      list: [sent(1, 2, 0), sent(2, 2, 300_001)],
      index: 1,
      header: true,
    },
    { why: 'another author at once', list: [sent(1, 2, 0), sent(2, 3, 1)], index: 1, header: true },
  ])('$why → header $header', ({ list, index, header }) => {
    expect(shouldShowHeader(list, index)).toBe(header);
  });

  it('in channels counts a webhook as its own author, whatever sender id it posts under', () => {
    const user = { ...sent(1, 2, 0), webhook_id: null } as ChannelMessage;
    const hook = { ...sent(2, 2, 1_000), webhook_id: 9 } as ChannelMessage;
    const sameHook = { ...sent(3, 5, 2_000), webhook_id: 9 } as ChannelMessage;
    const list = [user, hook, sameHook];
    expect(list.map((_, i) => shouldShowHeader(list, i, channelAuthorKey))).toEqual([true, true, false]);
  });
});

describe('isNearBottom', () => {
  it.each([
    { distance: 79, near: true },
    { distance: 80, near: false },
  ])('$distance px above the bottom → $near', ({ distance, near }) => {
    expect(isNearBottom({ scrollHeight: 1_000, clientHeight: 400, scrollTop: 600 - distance })).toBe(near);
  });
});

describe('shiftToShow', () => {
  const view = { top: 100, bottom: 500 };
  it.each([
    ['inside the view', { top: 150, bottom: 250 }, 0],
    ['under the header, above the view', { top: 60, bottom: 160 }, -40],
    ['below the view', { top: 450, bottom: 560 }, 60],
    ['taller than the view: its top first', { top: 300, bottom: 900 }, 200],
  ])('a box %s moves the list by its overlap', (_, box, shift) => {
    expect(shiftToShow(view, box)).toBe(shift);
  });
});
