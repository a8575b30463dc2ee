// The page's chat socket in view tests. A test file swaps it for the shared test double with
//   vi.mock('$core/api/sockets', async (original) => (await import('$core/testing/page-chat')).withPageChat(original));
// and gets the double with `await pageChat()` to play the service.
import type { AckSocket } from './ack-socket';

type Sockets = typeof import('../api/sockets');

export async function withPageChat(original: () => Promise<unknown>): Promise<Sockets & { pageChat: AckSocket }> {
  const actual = (await original()) as Sockets;
  const { ackSocket } = await import('./ack-socket');
  const chat = ackSocket();
  return { ...actual, getSocket: () => chat.socket.asSocket(), emitAck: chat.emitAck, pageChat: chat };
}

export async function pageChat(): Promise<AckSocket> {
  return ((await import('../api/sockets')) as unknown as { pageChat: AckSocket }).pageChat;
}
