// The one line of the user card: while the chat socket is not connected, what has become of the
// connection (what others see of the user is then unknown, and nothing sent arrives); otherwise
// the running activity, else the custom status, else "Online". It sits under the name, but a lost
// or refused connection is a sentence: that line runs across the whole card, under the buttons.
import type { ConnectionStatus } from '$core/api/sockets';
import type { Activity } from '$core/records';

export type ConnectionTone = 'success' | 'idle' | 'danger' | 'offline';

export type UserCardLine =
  | { kind: 'activity'; text: string }
  | { kind: 'custom'; text: string }
  | { kind: 'connection'; key: string; tone: ConnectionTone; wide?: true };

const connectionLines: Readonly<Record<ConnectionStatus, Omit<Extract<UserCardLine, { kind: 'connection' }>, 'kind'>>> =
  {
    connected: { key: 'common.online', tone: 'success' },
    connecting: { key: 'common.loading', tone: 'idle' },
    lost: { key: 'connection.lost', tone: 'danger', wide: true },
    refused: { key: 'connection.failed', tone: 'danger', wide: true },
    // No connection at all and none under way: "Online" would be untrue.
    off: { key: 'common.offline', tone: 'offline' },
  };

export function userCardLine(
  activity: Pick<Activity, 'name'> | null,
  customStatus: string | null | undefined,
  status: ConnectionStatus,
): UserCardLine {
  if (status !== 'connected') return { kind: 'connection', ...connectionLines[status] };
  if (activity?.name) return { kind: 'activity', text: activity.name };
  if (customStatus) return { kind: 'custom', text: customStatus };
  return { kind: 'connection', ...connectionLines.connected };
}
