#pragma once

#include <memory>

#include "chat/messages/direct_messages.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Answers the group requests and group messages on the chat namespace. It takes over the requests
// group and direct chats share (conversation list, history, edit, delete, reactions) from the
// direct-message binding, so it is bound after that one, and hands direct ones to `direct`.
// `db` and `chat` outlive its handlers.
void bind_groups(store::Database& db, realtime::Namespace& chat, std::shared_ptr<DirectMessages> direct);

}  // namespace kavro::chat
