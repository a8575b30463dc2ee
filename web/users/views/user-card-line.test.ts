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
  ])('without activity or custom status, "$state" reads $key', ({ state, key, tone }) => {
    expect(userCardLine(null, null, state)).toEqual({ kind: 'connection', key, tone });
    expect(userCardLine({ name: '' }, '', state)).toEqual({ kind: 'connection', key, tone });
  });

  it('puts the activity before the custom status, and the custom status before the connection', () => {
    expect(userCardLine({ name: 'Chess' }, 'Busy', 'error')).toEqual({ kind: 'activity', text: 'Chess' });
    expect(userCardLine(null, 'Busy', 'error')).toEqual({ kind: 'custom', text: 'Busy' });
  });
});
