// The one line under the name on the user card: while the chat socket is not connected, its
// state (what others see of the user is then unknown, and nothing sent arrives); otherwise the
// running activity, else the custom status, else "Online".
import type { ConnectionState } from '$core/api/sockets';
import type { Activity } from '$core/records';

export type ConnectionTone = 'success' | 'idle' | 'danger' | 'offline';

export type UserCardLine =
  | { kind: 'activity'; text: string }
  | { kind: 'custom'; text: string }
  | { kind: 'connection'; key: string; tone: ConnectionTone };

const connectionLines: Readonly<Record<ConnectionState, { key: string; tone: ConnectionTone }>> = {
  connected: { key: 'common.online', tone: 'success' },
  connecting: { key: 'common.loading', tone: 'idle' },
  reconnecting: { key: 'common.loading', tone: 'idle' },
  error: { key: 'toasts.errorGeneric', tone: 'danger' },
  // No connection at all and none under way: "Online" would be untrue.
  idle: { key: 'common.offline', tone: 'offline' },
};

export function userCardLine(
  activity: Pick<Activity, 'name'> | null,
  customStatus: string | null | undefined,
  state: ConnectionState,
): UserCardLine {
  if (state !== 'connected') return { kind: 'connection', ...connectionLines[state] };
  if (activity?.name) return { kind: 'activity', text: activity.name };
  if (customStatus) return { kind: 'custom', text: customStatus };
  return { kind: 'connection', ...connectionLines.connected };
}
