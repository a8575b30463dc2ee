import { describe, expect, it } from 'vitest';
import { friendLine } from './conversation-header';

describe('friendLine', () => {
  const playing = { name: 'Chess', activity_type: 'playing' as const, details: '' };
  it.each([
    {
      friend: { online: true, custom_status: null, activity: playing },
      line: { kind: 'activity', name: 'Chess', type: 'playing' },
    },
    { friend: { online: true, custom_status: 'Busy', activity: null }, line: { kind: 'text', text: 'Busy' } },
    { friend: { online: true, custom_status: null, activity: null }, line: { kind: 'key', key: 'common.online' } },
    { friend: { online: false, custom_status: 'Busy', activity: null }, line: { kind: 'key', key: 'common.offline' } },
  ])('while connected: $line.kind', ({ friend, line }) => {
    expect(friendLine(friend, true)).toEqual(line);
  });

  // What was known before the connection went may be untrue now: no "Online", no activity.
  it('says the status is unknown while the chat socket is down', () => {
    for (const friend of [
      { online: true, custom_status: null, activity: null },
      { online: true, custom_status: 'Busy', activity: playing },
    ]) {
      expect(friendLine(friend, false)).toEqual({ kind: 'key', key: 'connection.presenceUnknown' });
    }
  });
});
