import { describe, expect, it } from 'vitest';
import type { E2eeConversation } from '../e2ee-records';
import { canCompose, chatBody, deletionBanner, rowOpacity, showVerify, startErrorKey } from './e2ee-view-model';

const row = (change: Partial<E2eeConversation>): E2eeConversation => ({
  id: 1,
  status: 'active',
  peer_user_id: 2,
  peer_username: 'bob',
  peer_display_name: '',
  peer_avatar_url: '',
  peer_device_id: 'dev-b',
  initiator_device_id: 'dev-a',
  i_am_initiator: true,
  last_message_at: null,
  created_at: 1,
  delete_requested_by: null,
  i_requested_delete: false,
  verified: false,
  has_session: true,
  peer_notice: null,
  undecryptable: 0,
  ...change,
});

describe('the chat body', () => {
  it('follows status, side, binding and the local session', () => {
    const cases: [string, Partial<E2eeConversation>, string, string][] = [
      ['initiator, active, here', {}, 'dev-a', 'open'],
      ['initiator on another device', {}, 'dev-x', 'elsewhere'],
      ['acceptor, here', { i_am_initiator: false }, 'dev-b', 'open'],
      ['accepted on another device of the acceptor', { i_am_initiator: false }, 'dev-x', 'elsewhere'],
      ['waiting initiator', { status: 'pending', peer_device_id: null }, 'dev-a', 'pending'],
      ['rejected', { status: 'rejected' }, 'dev-a', 'rejected'],
      ['revoked', { status: 'revoked', has_session: false }, 'dev-a', 'revoked'],
      ['active but the storage was cleared', { has_session: false }, 'dev-a', 'lost'],
      ['waiting but the invite`s keys were lost', { status: 'pending', has_session: false }, 'dev-a', 'lost'],
      ['deletion pending', { status: 'delete_pending' }, 'dev-a', 'open'],
    ];
    for (const [name, change, device, body] of cases) expect(chatBody(row(change), device), name).toBe(body);
  });

  it('offers the composer and the verify button only where this device may send', () => {
    expect([canCompose(row({}), 'dev-a'), showVerify(row({}), 'dev-a')]).toEqual([true, true]);
    expect([canCompose(row({}), 'dev-x'), showVerify(row({}), 'dev-x')]).toEqual([false, false]);
    expect(canCompose(row({ status: 'delete_pending' }), 'dev-a')).toBe(false);
    for (const notice of ['new_device', 'key_changed', 'verified_key_changed'] as const) {
      expect(canCompose(row({ peer_notice: notice }), 'dev-a'), notice).toBe(false);
    }
  });
});

describe('rows and banners', () => {
  it('dims waiting and ended conversations', () => {
    const statuses = ['pending', 'active', 'rejected', 'revoked'] as const;
    expect(statuses.map((status) => rowOpacity(row({ status })))).toEqual([0.7, 1, 0.5, 0.5]);
  });

  it('asks only the other side to approve a deletion, and only where the chat is open', () => {
    const byPeer = row({ status: 'delete_pending', delete_requested_by: 'dev-b' });
    const byMe = (device: string) =>
      row({ status: 'delete_pending', delete_requested_by: device, i_requested_delete: true });
    const cases: [string, E2eeConversation, string, string][] = [
      ['the other side asked', byPeer, 'dev-a', 'asked'],
      ['this device asked', byMe('dev-a'), 'dev-a', 'waiting'],
      // The service refuses an approval from the side that asked, whichever of its devices.
      ['another device of this user asked', byMe('dev-a2'), 'dev-a', 'waiting'],
      ['seen on this user`s other device', byMe('dev-a'), 'dev-a2', 'none'],
      ['no deletion asked', row({}), 'dev-a', 'none'],
    ];
    for (const [name, c, device, banner] of cases) expect(deletionBanner(c, device), name).toBe(banner);
  });

  it('names the service`s start refusals', () => {
    expect(['not_friends', 'forbidden', 'device_required', 'odd'].map(startErrorKey)).toEqual([
      'e2ee.start.notFriends',
      'e2ee.start.notFriends',
      'e2ee.start.deviceNotReady',
      null,
    ]);
  });
});
