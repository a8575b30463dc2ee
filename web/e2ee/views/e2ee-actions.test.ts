import { get, writable } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { AckError } from '$core/api/ack-request';
import type { ChatTarget } from '$core/records';
import type { E2eeConversation } from '../e2ee-records';
import { createE2eeActions, type E2eeActionDeps } from './e2ee-actions';

function setup(e2ee: Partial<E2eeActionDeps['e2ee']>, confirmed = true) {
  const toasts: { kind: string; message: string }[] = [];
  const confirm = vi.fn(async (_options: { message: string }) => confirmed);
  const activeChat = writable<ChatTarget | null>(null);
  const actions = createE2eeActions({
    e2ee: e2ee as E2eeActionDeps['e2ee'],
    toast: (t) => toasts.push(t),
    confirm,
    activeChat,
    translate: (key) => key,
  });
  return { actions, toasts, confirm, activeChat };
}

const conversation = (status: E2eeConversation['status']) => ({ id: 4, status }) as E2eeConversation;

describe('view actions', () => {
  it('turns the service`s start refusals into their texts and opens a started chat', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const refusals = ['not_friends', 'peer_has_no_devices', 'rate_limit'];
    const { actions, toasts, activeChat } = setup({
      startE2eeConversation: vi.fn(async (peer: number) => {
        if (peer < refusals.length) throw new AckError(refusals[peer], refusals[peer]);
        return 12;
      }),
    });
    for (const peer of [0, 1, 2]) expect(await actions.startWith(peer)).toBe(false);
    expect(await actions.startWith(3)).toBe(true);
    expect(toasts.map((t) => t.message)).toEqual([
      'e2ee.start.notFriends',
      'e2ee.start.peerNoDevices',
      'e2ee.start.failed (rate_limit)',
      'e2ee.start.sent',
    ]);
    expect(get(activeChat)).toEqual({ kind: 'e2ee', convId: 12 });
  });

  it('asks before deleting, with the message that fits the status', async () => {
    const remove = vi.fn(async () => 'pending_peer' as const);
    const { actions, toasts, confirm } = setup({ deleteE2eeConversation: remove });
    await actions.deleteConversation(conversation('active'));
    await actions.deleteConversation(conversation('revoked'));
    expect(confirm.mock.calls.map(([options]) => options.message)).toEqual([
      'e2ee.delete.confirmBodyActive',
      'e2ee.delete.confirmBodyTombstone',
    ]);
    expect(toasts[0]).toEqual({ kind: 'info', message: 'e2ee.delete.pendingPeer' });

    const declined = setup({ deleteE2eeConversation: remove }, false);
    remove.mockClear();
    await declined.actions.deleteConversation(conversation('active'));
    expect(remove).not.toHaveBeenCalled();
  });

  it('shows a failed deletion with its reason', async () => {
    const { actions, toasts } = setup({
      deleteE2eeConversation: async () => {
        throw new Error('not_found');
      },
    });
    await actions.deleteConversation(conversation('active'));
    expect(toasts).toEqual([{ kind: 'danger', message: 'e2ee.delete.failed (not_found)' }]);
  });
});
