// The page's chat link: the chat socket as every area service is given it.
import { createChatLink, type ChatLink } from './request';
import { emitAck, getSocket } from './sockets';

export type { ChatLink };

export const chatLink: ChatLink = createChatLink({
  emitAck,
  emit: (event, payload) => {
    getSocket().emit(event, payload);
  },
});
