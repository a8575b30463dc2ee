// What every part of the e2ee module shares: its dependencies, the vault opened once per page,
// the device's identity and the per-conversation lock.
import type { Writable } from 'svelte/store';
import type { ChatEmitAck } from '$core/api/protocol';
import type { ChatTarget } from '$core/records';
import { conversationLock, type Locks } from './conversation-lock';
import type { E2eeIdentity } from './e2ee-records';
import type { E2eeStores } from './e2ee-stores';
import type { E2eeVault } from './vault/e2ee-vault';

export interface E2eeDeps {
  // True when the failure was a rate-limit refusal and has been shown.
  handleRateLimitError: (error: unknown) => boolean;
  emitAck: ChatEmitAck;
  deviceId: () => string;
  // The signed-in user; 0 when none.
  accountId: () => number;
  devicePlatform: () => string;
  deviceName: () => string;
  openVault: () => Promise<E2eeVault>;
  locks: Locks;
  stores: E2eeStores;
  activeChat: Writable<ChatTarget | null>;
  now?: () => number; // ms
}

// A local failure; its message is one of the module's codes.
export class E2eeError extends Error {
  constructor(
    message: 'identity_missing' | 'session_missing' | 'session_pending' | 'session_not_ratchet' | 'peer_untrusted',
  ) {
    super(message);
    this.name = 'E2eeError';
  }
}

export interface E2eeContext {
  readonly deps: E2eeDeps;
  readonly stores: E2eeStores;
  vault(): Promise<E2eeVault>;
  identity(): Promise<E2eeIdentity | null>;
  // Runs `work` holding the conversation's lock.
  locked<T>(conversationId: number, work: () => Promise<T>): Promise<T>;
  device(): string;
  account(): number;
  nowMs(): number;
  nowSeconds(): number;
}

export function createContext(deps: E2eeDeps): E2eeContext {
  let vault: Promise<E2eeVault> | null = null;
  const now = deps.now ?? Date.now;
  const ctx: E2eeContext = {
    deps,
    stores: deps.stores,
    vault() {
      // When the database cannot be opened, every later operation of the page fails with that error.
      vault ??= deps.openVault();
      return vault;
    },
    async identity() {
      return (await ctx.vault()).identity();
    },
    locked(conversationId, work) {
      return deps.locks.request(conversationLock(conversationId), work);
    },
    device: () => deps.deviceId(),
    account: () => deps.accountId(),
    nowMs: () => now(),
    nowSeconds: () => Math.floor(now() / 1000),
  };
  return ctx;
}

export const warn = (...args: unknown[]): void => console.warn('[e2ee]', ...args);
