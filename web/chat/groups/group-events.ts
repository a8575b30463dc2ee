// The chat service's pushes about groups, applied to `conversations`. A member who leaves
// ("group:member_left") changes nothing here, so that push is not heard.
import { get } from 'svelte/store';
import type { Socket } from 'socket.io-client';
import type { GroupConversation } from '../../core/records';
import { conversations, toasts, user } from '../../core/stores';
import { translate } from '../../i18n';
import { dropGroup, patchGroupRow } from './groups.service';

type PushSocket = Pick<Socket, 'on' | 'off'>;
type Payload = Record<string, unknown> | null | undefined;

// An id as a number or its text; anything else is no id.
function idOf(value: unknown): number | null {
  if (typeof value !== 'number' && (typeof value !== 'string' || value.trim() === '')) return null;
  const id = Number(value);
  return Number.isFinite(id) && id > 0 ? id : null;
}

export function bindGroupEvents(socket: PushSocket, now: () => Date = () => new Date()): () => void {
  const handlers: Record<string, (payload: Payload) => void> = {
    'group:created': (p) => {
      const id = idOf(p?.id);
      if (id === null) return;
      const rows = get(conversations);
      if (rows.some((c) => c.type === 'group' && c.id === id)) return;
      const row: GroupConversation = {
        id,
        type: 'group',
        name: typeof p?.name === 'string' ? p.name : '',
        creator_id: Number(p?.creator_id),
        icon_url: null,
        created_at: now().toISOString(),
        last_message_at: null,
      };
      conversations.set([row, ...rows]);
    },
    'group:updated': (p) => {
      const id = idOf(p?.groupId);
      if (id === null || !p) return;
      const change: Partial<GroupConversation> = {};
      if (typeof p.name === 'string') change.name = p.name;
      if (Object.hasOwn(p, 'icon_url') && (typeof p.icon_url === 'string' || p.icon_url === null)) {
        change.icon_url = p.icon_url;
      }
      if (Object.keys(change).length > 0) patchGroupRow(id, change);
    },
    // The service also sends this to every member when a group is deleted.
    'group:member_kicked': (p) => {
      const groupId = idOf(p?.groupId);
      const me = get(user)?.id;
      if (groupId === null || me === undefined || idOf(p?.userId) !== me) return;
      dropGroup(groupId);
      toasts.push({ kind: 'warning', message: translate('toasts.removedFromGroup') });
    },
  };
  for (const [event, handler] of Object.entries(handlers)) socket.on(event, handler);
  return () => {
    for (const [event, handler] of Object.entries(handlers)) socket.off(event, handler);
  };
}
