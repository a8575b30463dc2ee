// libsodium, loaded and made ready once per page, in a chunk of its own: pages that never open an
// encrypted conversation's keys never load it. The protocol's functions use it synchronously, so
// every entry point awaits `sodiumReady` first.
import type Sodium from 'libsodium-wrappers';

export type SodiumApi = typeof Sodium;

let loaded: SodiumApi | null = null;
let ready: Promise<SodiumApi> | null = null;

export function sodiumReady(): Promise<SodiumApi> {
  ready ??= import('libsodium-wrappers').then(async ({ default: api }) => {
    await api.ready;
    loaded = api;
    return api;
  });
  return ready;
}

export function sodium(): SodiumApi {
  if (!loaded) throw new Error('libsodium is not ready');
  return loaded;
}
