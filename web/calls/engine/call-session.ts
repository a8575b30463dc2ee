// What voice channels and group calls do alike with their session: the media session, which ends
// the session when its path is lost; joining (the switch from another call, the microphone, the
// join request, the connection); leaving; and the guard that lets a late refusal end only the
// session of its own join. One-to-one calls ring first and have rules of their own.
import { get } from 'svelte/store';
import { reportError } from '$core/report-error';
import { accountWritable } from '$core/stores';
import { dangerToast, isRefusal, mediaLostToast, type EngineDeps } from './engine-deps';
import { createMediaSession, type MediaSessionConfig } from './media-session';
import type { OwnMediaState } from './session-controls';

export interface CallSessionConfig<S extends OwnMediaState> {
  media: Omit<MediaSessionConfig, 'onMediaLost' | 'remoteUser' | 'onConnectionState'>;
  leaveEvent: 'voice:leave' | 'group:call:leave';
  // What a join that fails before its request is sent says, unless the failure says more.
  joinFailedKey: 'toasts.voiceJoinFailed' | 'toasts.callJoinFailed';
  // The session's name, as the switch from it to another call asks.
  name: (session: S) => string;
}

export function createCallSession<S extends OwnMediaState>(config: CallSessionConfig<S>, deps: EngineDeps) {
  const active = accountWritable<S | null>(null);
  const media = createMediaSession(
    {
      ...config.media,
      onMediaLost: (everConnected) => {
        mediaLostToast(everConnected);
        leave();
      },
    },
    deps,
  );
  // The join whose session is the current one: a late refusal of an earlier join leaves nothing.
  let joins = 0;
  let currentJoin = 0;

  function end(): void {
    media.close();
    currentJoin = 0;
    active.set(null);
  }

  function leave(): void {
    if (!get(active)) return;
    deps.emit(config.leaveEvent, {});
    deps.emit('sfu:leave', {});
    end();
  }

  // Into the session named `name`, made by `session` once the microphone is there. `send` asks
  // the service; `answered` takes its answer while the join is still the current one.
  async function join<A>(
    name: string,
    session: () => S,
    send: () => Promise<A>,
    answered: (ack: A) => void = () => undefined,
  ): Promise<boolean> {
    if (!(await deps.callSwitch.confirmCallSwitch(name))) return false;
    let asked = false;
    try {
      await media.acquireMicrophone();
      active.set(session());
      const join = ++joins;
      currentJoin = join;
      asked = true;
      send().then(
        (ack) => {
          if (currentJoin === join) answered(ack);
        },
        (error: unknown) => {
          if (!isRefusal(error) || currentJoin !== join) return;
          dangerToast(error.message);
          leave();
        },
      );
      media.connect();
      return true;
    } catch (error) {
      // A join already asked for is left again: the service would list the user in it.
      if (asked) leave();
      else end();
      reportError(error, config.joinFailedKey);
      return false;
    }
  }

  deps.callSwitch.register({
    currentName: () => {
      const session = get(active);
      return session ? config.name(session) : null;
    },
    end: leave,
  });

  return { active, media, join, leave };
}
