import { describe, expect, it } from 'vitest';
import type { ConnectionState } from '$core/api/sockets';
import { userCardLine } from './user-card-line';

describe('userCardLine', () => {
  it.each<{ state: ConnectionState; key: string; tone: string }>([
    { state: 'connected', key: 'common.online', tone: 'success' },
    { state: 'connecting', key: 'common.loading', tone: 'idle' },
    { state: 'reconnecting', key: 'common.loading', tone: 'idle' },
    { state: 'error', key: 'toasts.errorGeneric', tone: 'danger' },
    // Never connected (or signed out): not "Online".
    { state: 'idle', key: 'common.offline', tone: 'offline' },
  ])('"$state" reads $key', ({ state, key, tone }) => {
    expect(userCardLine(null, null, state)).toEqual({ kind: 'connection', key, tone });
    expect(userCardLine({ name: '' }, '', state)).toEqual({ kind: 'connection', key, tone });
  });

  it('while connected puts the activity before the custom status, and the custom status before "Online"', () => {
    expect(userCardLine({ name: 'Chess' }, 'Busy', 'connected')).toEqual({ kind: 'activity', text: 'Chess' });
    expect(userCardLine(null, 'Busy', 'connected')).toEqual({ kind: 'custom', text: 'Busy' });
  });

  it.each<ConnectionState>(['reconnecting', 'error', 'connecting'])(
    'while "%s" shows the connection over the activity and the custom status',
    (state) => {
      expect(userCardLine({ name: 'Chess' }, 'Busy', state)).toMatchObject({ kind: 'connection' });
    },
  );
});
