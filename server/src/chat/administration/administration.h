#pragma once

#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Answers the requests of server administration on the chat namespace: roles and who holds them,
// channel overrides, and the server's icon and banner. `db` and `chat` outlive the handlers.
void bind_administration(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
