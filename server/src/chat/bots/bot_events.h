#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat/bots/event_posts.h"
#include "chat/common/channel_feed.h"
#include "realtime/namespace.h"
#include "security/secret_box.h"
#include "store/database.h"

namespace kavro::chat {

// What bots hear, as BotEvents {type, serverId, channelId, data, ts}: "message.create" for every
// channel message in their servers, their own aside, in the channels they may view; and
// "command.invoke" when someone runs one of their commands. A bot hears only with its events
// turned on, once on its newest gateway socket ("bot:event") and, when it set an event URL, as a
// signed post there. Loop thread only.
class BotEvents {
 public:
  BotEvents(store::Database& db, realtime::Namespace& chat, net::OutboundHttp& outbound, security::SecretBox box,
            base::Clock clock = base::system_clock_ms);

  nlohmann::json event(std::string type, std::int64_t server_id, std::int64_t channel_id, nlohmann::json data) const;

  // Whether the bot hears events now: turned on, with a gateway socket open or an event URL set.
  bool listening(store::Reader& reader, std::int64_t bot_id) const;

  // Sends `event` to the bot, when its events are on.
  void send(std::int64_t bot_id, const nlohmann::json& event);

  // "message.create" of a new channel message to the bots of its server that may view its channel.
  void on_channel_post(const ChannelPost& post);

  EventPoster& poster() { return poster_; }

 private:
  struct Listener {
    std::int64_t bot_id = 0;
    std::optional<std::string> event_url;
    std::optional<store::Blob> sealed_secret;
  };
  void deliver(const Listener& bot, const nlohmann::json& event);

  store::Database& db_;
  realtime::Namespace& chat_;
  EventPoster poster_;
  security::SecretBox box_;
  base::Clock clock_;
};

}  // namespace kavro::chat
