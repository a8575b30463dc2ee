// The messaging service wired to a fake chat socket, for a signed-in user.
import { resetAccountStores, toasts, user } from '$core/stores';
import { createMessaging, type Messaging } from '../messaging/messages.service';
import { createSendRate, type SendRate } from '../messaging/send-rate';
import { ackSocket, type AckSocket } from '$core/testing/ack-socket';
import { me } from '$core/testing/records';

export interface MessagingFixture {
  chat: AckSocket;
  messaging: Messaging;
  rate: SendRate;
}

export function messagingFixture(): MessagingFixture {
  resetAccountStores();
  toasts.clear();
  user.set(me);
  const chat = ackSocket();
  const rate = createSendRate({ now: () => Date.now() });
  const messaging = createMessaging({ link: chat.link, handleRateLimitError: rate.handleRateLimitError });
  return { chat, messaging, rate };
}
