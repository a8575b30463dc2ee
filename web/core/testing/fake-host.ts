// A bridge like the desktop host's, put where the host puts its own: commands answer from a table
// the test fills (one it lacks is refused, as the host refuses an unknown command), and events are
// sent by the test.
import type { HostBridge, HostEventHandler } from '../host-bridge';

type Answer = (args: Record<string, unknown>) => unknown;

export function installFakeHost(answers: Record<string, Answer> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners = new Map<string, Set<HostEventHandler>>();
  const host: HostBridge = {
    invoke(command, args) {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) return Promise.reject(`command ${command} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  (window as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__ = host;
  return {
    host,
    answers,
    calls,
    emit(event: string, payload: unknown): void {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listenerCount: (event: string): number => listeners.get(event)?.size ?? 0,
  };
}

export function removeFakeHost(): void {
  delete (window as unknown as { __KAVRO_HOST__?: unknown }).__KAVRO_HOST__;
}
