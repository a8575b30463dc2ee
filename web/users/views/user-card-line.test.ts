import { describe, expect, it } from 'vitest';
import type { ConnectionStatus } from '$core/api/sockets';
import { userCardLine } from './user-card-line';

describe('userCardLine', () => {
  it.each<{ status: ConnectionStatus; key: string; tone: string; wide?: true }>([
    { status: 'connected', key: 'common.online', tone: 'success' },
    { status: 'connecting', key: 'common.loading', tone: 'idle' },
    // Lost and being retried: said plainly, not as "Something went wrong.", across the card.
    { status: 'lost', key: 'connection.lost', tone: 'danger', wide: true },
    { status: 'refused', key: 'connection.failed', tone: 'danger', wide: true },
    // Never connected (or signed out): not "Online".
    { status: 'off', key: 'common.offline', tone: 'offline' },
  ])('"$status" reads $key', ({ status, key, tone, wide }) => {
    const expected = { kind: 'connection', key, tone, ...(wide ? { wide } : {}) };
    expect(userCardLine(null, null, status)).toEqual(expected);
    expect(userCardLine({ name: '' }, '', status)).toEqual(expected);
  });

  it('while connected puts the activity before the custom status, and the custom status before "Online"', () => {
    expect(userCardLine({ name: 'Chess' }, 'Busy', 'connected')).toEqual({ kind: 'activity', text: 'Chess' });
    expect(userCardLine(null, 'Busy', 'connected')).toEqual({ kind: 'custom', text: 'Busy' });
  });

  it.each<ConnectionStatus>(['lost', 'refused', 'connecting'])(
    'while "%s" shows the connection over the activity and the custom status',
    (status) => {
      expect(userCardLine({ name: 'Chess' }, 'Busy', status)).toMatchObject({ kind: 'connection' });
    },
  );
});
