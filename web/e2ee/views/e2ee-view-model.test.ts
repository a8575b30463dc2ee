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
  verified: false,
  has_session: true,
  peer_key_changed: false,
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
    expect(canCompose(row({ peer_key_changed: true }), 'dev-a')).toBe(false);
  });
});

describe('rows and banners', () => {
  it('dims waiting and ended conversations', () => {
    const statuses = ['pending', 'active', 'rejected', 'revoked'] as const;
    expect(statuses.map((status) => rowOpacity(row({ status })))).toEqual([0.7, 1, 0.5, 0.5]);
  });

  it('asks the side that did not request the deletion, and lets the requester wait', () => {
    const pending = row({ status: 'delete_pending', delete_requested_by: 'dev-b' });
    expect(deletionBanner(pending, 'dev-a')).toBe('asked');
    expect(deletionBanner(pending, 'dev-b')).toBe('waiting');
    expect(deletionBanner(row({}), 'dev-a')).toBe('none');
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
