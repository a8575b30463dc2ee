// A call session the service ended on its own (a kick, a right taken away, a deleted channel or
// group, a media path that failed): the engine of that session leaves it, so the channel or call
// can be joined again, and the user is told why.
import { idOf } from '$core/api/payload';
import { bindPushes, type PushSocket, type VoicePushes } from '$core/api/protocol';
import { translate } from '../i18n';

// The text of each reason the service gives; the one text the Parts already have is theirs.
const REASON_TEXTS: Readonly<Record<string, string>> = {
  kicked: 'voice.ended.kicked',
  banned: 'voice.ended.banned',
  left_server: 'voice.ended.leftServer',
  server_deleted: 'voice.ended.serverDeleted',
  channel_deleted: 'voice.ended.channelDeleted',
  no_permission: 'voice.noPermission',
  removed_from_group: 'voice.ended.removedFromGroup',
  left_group: 'voice.ended.leftGroup',
  group_deleted: 'voice.ended.groupDeleted',
  media_failed: 'voice.ended.mediaFailed',
};

export function sessionEndText(reason: unknown): string {
  const key = typeof reason === 'string' && Object.hasOwn(REASON_TEXTS, reason) ? REASON_TEXTS[reason] : null;
  return translate(key ?? 'toasts.callEnded');
}

// One engine's session as the end push names it: the voice channel's id, the group's, the peer's.
export interface EndableSession {
  current: () => number | null;
  leave: () => void;
}

export interface SessionEndDeps {
  pushes: () => PushSocket;
  channel: EndableSession;
  group: EndableSession;
  direct: EndableSession;
  warn: (message: string) => void;
}

const ID_FIELD = { channel: 'channelId', group: 'groupId', direct: 'peerId' } as const;

export function createSessionEnd(deps: SessionEndDeps) {
  let bound = false;

  // Only the session it names: a push that crossed a switch to another call leaves that one be.
  function sessionEnded(p: Record<string, unknown>): void {
    const kind = p.kind;
    if (kind !== 'channel' && kind !== 'group' && kind !== 'direct') return;
    const session = deps[kind];
    const id = idOf(p[ID_FIELD[kind]]);
    if (id === null || session.current() !== id) return;
    session.leave();
    deps.warn(sessionEndText(p.reason));
  }

  // Once per page, like the engines' binders.
  function bindSessionEndEvents(): () => void {
    if (bound) return () => undefined;
    bound = true;
    const unbind = bindPushes<VoicePushes>(deps.pushes(), { 'voice:session-ended': sessionEnded });
    return () => {
      unbind();
      bound = false;
    };
  }

  return { bindSessionEndEvents };
}
