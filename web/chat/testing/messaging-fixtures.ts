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
  // The names of the files uploaded, in order.
  uploaded: string[];
}

// An upload as the page makes it, over the chat socket: the test answers "media:upload" with
// `chat.reply`.
export const uploadOver =
  (chat: AckSocket) =>
  async (file: File, serverId: number | null): Promise<number> => {
    const ack = await chat.emitAck('media:upload', {
      data: new ArrayBuffer(0),
      mimeType: file.type,
      originalName: file.name,
      ...(serverId === null ? {} : { serverId }),
    });
    return Number(ack?.mediaId);
  };

export function messagingFixture(): MessagingFixture {
  resetAccountStores();
  toasts.clear();
  user.set(me);
  const chat = ackSocket();
  const rate = createSendRate({ now: () => Date.now() });
  const uploaded: string[] = [];
  let nextId = 0;
  const messaging = createMessaging({
    link: chat.link,
    handleRateLimitError: rate.handleRateLimitError,
    connected: chat.connected,
    upload: (file) => {
      uploaded.push(file.name);
      return uploadOver(chat)(file, null);
    },
    newId: () => `client-id-${++nextId}`,
  });
  return { chat, messaging, rate, uploaded };
}
