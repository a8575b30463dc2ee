// End-to-end encrypted conversations: one module over the chat socket, the browser database
// "kavro-e2ee" and libsodium. The service relays ciphertext and never sees a key or a text.
import { get } from 'svelte/store';
import { activeChat, user } from '$core/stores';
import { bindChatPushes, type PushSocket } from '$core/api/protocol';
import { emitAck, getSocket } from '$core/api/sockets';
import { appController } from '$core/session/app-controller';
import { handleRateLimitError } from '../chat';
import { getDeviceId, getDeviceName, getDevicePlatform } from '$core/api/device';
import { invokeHost, isDesktopShell } from '$core/host-bridge';
import { browserLocks } from './conversation-lock';
import { createContext, type E2eeDeps } from './e2ee-context';
import { createConversations } from './e2ee-conversations';
import { e2eePushHandlers } from './e2ee-events';
import { createMessaging } from './e2ee-messaging';
import { createSetup } from './e2ee-setup';
import { createE2eeStores } from './e2ee-stores';
import { createE2eeTimeline } from './e2ee-timeline';
import { E2eeVault } from './vault/e2ee-vault';
import { hostStorageKey, pageStorageKey } from './vault/storage-key';

export function createE2ee(deps: E2eeDeps) {
  const ctx = createContext(deps);
  const conversations = createConversations(ctx);
  const refresh = conversations.refreshE2eeConversations;
  const setup = createSetup(ctx, refresh);
  // What joins a conversation's list goes in through its timeline, which pages the rest.
  const messaging = createMessaging(ctx, refresh, { shown: (id, message) => timeline.append(id, message) });
  const timeline = createE2eeTimeline(messaging, deps.stores, deps);
  const pushHandlers = e2eePushHandlers(ctx, { setup, messaging, conversations });
  return {
    ...conversations,
    ...messaging,
    timeline,
    initE2ee: setup.initE2ee,
    startE2eeConversation: (peerUserId: number) => setup.startE2eeConversation(peerUserId),
    acceptE2eeInvite: setup.acceptE2eeInvite,
    rejectE2eeInvite: setup.rejectE2eeInvite,
    pushHandlers,
    // Returns the unbind.
    bindE2eeEvents: (socket: PushSocket) => bindChatPushes(socket, pushHandlers),
    // Sign-out: the next account registers this device again and loads its own conversations.
    reset() {
      timeline.reset();
      setup.reset();
      deps.stores.reset();
    },
  };
}

export type E2ee = ReturnType<typeof createE2ee>;

const stores = createE2eeStores();

export const e2eeConversations = stores.conversations;
export const e2eeIncomingInvites = stores.invites;
export const e2eeMessages = stores.messages;
export const e2eeReady = stores.ready;

export const e2ee = createE2ee({
  emitAck,
  deviceId: getDeviceId,
  accountId: () => get(user)?.id ?? 0,
  devicePlatform: getDevicePlatform,
  deviceName: getDeviceName,
  openVault: () => E2eeVault.open(isDesktopShell() ? hostStorageKey((command) => invokeHost(command)) : pageStorageKey),
  locks: browserLocks(),
  stores,
  activeChat,
  handleRateLimitError,
});

export const e2eeTimeline = e2ee.timeline;

export const bindE2eeEvents = (): (() => void) => e2ee.bindE2eeEvents(getSocket());

appController.onSignOut(() => e2ee.reset());
