#pragma once

#include <memory>

#include "chat/common/channel_feed.h"
#include "net/outbound_http.h"
#include "net/router.h"
#include "realtime/namespace.h"
#include "security/secret_key.h"
#include "store/database.h"

namespace kavro::chat {

struct BotsDeps {
  store::Database& db;
  realtime::Namespace& chat;
  net::Router& router;
  // Signed event posts go out through it; its loopback setting also decides which event URLs are kept.
  net::OutboundHttp& outbound;
  // Seals the event signing secrets at rest.
  security::SecretKey sealing_key;
  // Every new channel message, for "message.create".
  std::shared_ptr<ChannelFeed> feed;
};

// Binds the bots: their owners' REST under /api/bots/ (bearer), the bot interface under
// /api/bot-api/ ("Authorization: Bot <token>"), the bot gateway's events on the chat namespace,
// and the events bots hear. Everything named in `deps` outlives the handlers.
void bind_bots(BotsDeps deps);

}  // namespace kavro::chat
