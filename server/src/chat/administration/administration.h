#pragma once

#include "chat/common/call_rights.h"
#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Answers the requests of server administration on the chat namespace: roles and who holds them,
// channel overrides, and the server's icon and banner; a change of anyone's rights tells `calls`.
// `db`, `chat` and `calls` outlive the handlers.
void bind_administration(store::Database& db, realtime::Namespace& chat, CallRights& calls);

}  // namespace kavro::chat
