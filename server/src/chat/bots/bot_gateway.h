#pragma once

#include <cstddef>

#include "realtime/namespace.h"
#include "store/database.h"

namespace kavro::chat {

// The bot gateway shares the chat socket's address: a CONNECT whose auth carries `botToken` is a
// bot's, signed in by its current token (anything else is refused "unauthorized"; at most 120
// tries a minute from one address); every other CONNECT goes on to `users`. A bot's socket is
// kept apart from the users' (realtime::Namespace), so it never hears their pushes.
realtime::Authenticator bot_gateway_handshake(store::Database& db, realtime::Authenticator users);

// A bot holds at most this many gateway sockets: one more ends its oldest, so that a bot that
// restarts before its old socket timed out is never locked out. Its events go to its newest
// socket only (BotEvents), so each is handled once however many it holds.
inline constexpr std::size_t kMaxGatewaySockets = 4;

// A bot's socket gets "bot:ready" {bot, servers} once connected; "bot:ping" is answered with
// "bot:pong" (and its acknowledgement, when asked). `db` and `chat` outlive the handlers.
void bind_bot_gateway(store::Database& db, realtime::Namespace& chat);

}  // namespace kavro::chat
