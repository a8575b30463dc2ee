// The service's side of one shown profile: the profile asked for at once and every 5 s, the
// pushes about that user while it is shown, and the servers the viewer shares with them.
// Failures are silent: the card shows what it has.
import { chatLink, type ChatLink } from '$core/api/chat-link';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import { isRecord, toId, type Payload } from '$core/api/payload';
import { getSocket } from '$core/api/sockets';
import { readProfile, withActivity, withPresence, withUserUpdate, type ProfileRecord } from './profile-model';

export const profileRefreshMs = 5_000;

export interface MutualServer {
  id: number;
  name: string;
  icon_url: string | null;
}

export interface ProfileWatchDeps {
  link: Pick<ChatLink, 'emitAck'>;
  socket: () => PushSocket;
  every?: (run: () => void, ms: number) => () => void;
}

const everyInterval = (run: () => void, ms: number): (() => void) => {
  const timer = setInterval(run, ms);
  return () => clearInterval(timer);
};

export function createProfileWatch({ link, socket, every = everyInterval }: ProfileWatchDeps) {
  // Calls `onChange` with each new fetched record of the user until the returned stop runs.
  function watchProfile(userId: number, onChange: (record: ProfileRecord) => void): () => void {
    let current: ProfileRecord | null = null;
    let stopped = false;
    const set = (record: ProfileRecord): void => {
      if (stopped) return;
      current = record;
      onChange(record);
    };
    const ask = async (): Promise<void> => {
      try {
        const record = readProfile((await link.emitAck('user:profile', { userId }))?.profile, userId);
        if (record) set(record);
      } catch {
        // The next round asks again.
      }
    };
    const forUser = (handle: (push: Payload) => void) => (push: Payload) => {
      if (toId(push.userId) === userId) handle(push);
    };
    const unbind = bindChatPushes(socket(), {
      'activity:update': forUser((push) => set(withActivity(current, userId, push))),
      'presence:update': forUser((push) => set(withPresence(current, userId, push))),
      'user:updated': forUser((push) => set(withUserUpdate(current, userId, push))),
    });
    void ask();
    const stopTimer = every(() => void ask(), profileRefreshMs);
    return () => {
      stopped = true;
      stopTimer();
      unbind();
    };
  }

  async function mutualServers(userId: number): Promise<MutualServer[]> {
    try {
      const servers = (await link.emitAck('user:mutual-servers', { userId }))?.servers;
      if (!Array.isArray(servers)) return [];
      return servers.filter(isRecord).flatMap((s) => {
        const id = toId(s.id);
        return id === null
          ? []
          : [
              {
                id,
                name: typeof s.name === 'string' ? s.name : '',
                icon_url: typeof s.icon_url === 'string' ? s.icon_url : null,
              },
            ];
      });
    } catch {
      return [];
    }
  }

  return { watchProfile, mutualServers };
}

export const profileWatch = createProfileWatch({ link: chatLink, socket: getSocket });
