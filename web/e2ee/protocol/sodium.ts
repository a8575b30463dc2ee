// libsodium, made ready once per page. The protocol's functions use it synchronously, so every
// entry point awaits `sodiumReady` first.
import sodium from 'libsodium-wrappers';

let ready: Promise<typeof sodium> | null = null;

export function sodiumReady(): Promise<typeof sodium> {
  ready ??= sodium.ready.then(() => sodium);
  return ready;
}

export { sodium };
