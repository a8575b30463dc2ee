#pragma once

#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// Answers the "e2ee:*" requests on the chat namespace. The caller is the socket's user and the
// device its handshake named; pushes reach the sockets of the devices they address. `db` and
// `chat` outlive the handlers.
void bind_e2ee(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
