#pragma once

// Users, servers and bots in a fresh database, for the tests of the bot area: bots are made the
// way their owners make them, and put in servers straight in the store.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/bots/bot_accounts.h"
#include "chat/bots/bot_events.h"
#include "chat/bots/bot_gateway.h"
#include "realtime/realtime.h"
#include "security/secret_box.h"
#include "support/chat_world.h"
#include "support/manual_clock.h"
#include "support/realtime_fakes.h"
#include "support/thread_safe_scheduler.h"

namespace kavro::testing {

inline security::SecretKey test_sealing_key() {
  std::array<std::uint8_t, security::SecretKey::size> bytes{};
  bytes.fill(7);
  return security::SecretKey(bytes);
}

struct MadeBot {
  std::int64_t id = 0;
  std::string token;
};

class BotsWorld {
 public:
  ChatWorld world;
  ManualClock clock;
  std::vector<std::int64_t> ended_gateways;
  chat::BotAccounts accounts{world.db(), security::SecretBox(test_sealing_key()),
                             [this](std::int64_t bot) { ended_gateways.push_back(bot); },
                             /*allow_loopback_urls=*/false, clock.clock()};

  MadeBot bot(std::int64_t owner, const std::string& username) {
    const auto reply = accounts.create(owner, {{"name", "Bot " + username}, {"username", username}});
    EXPECT_EQ(reply.status, 201) << reply.body.dump();
    if (reply.status != 201) return {};
    return {reply.body.at("bot").at("id").get<std::int64_t>(), reply.body.at("bot").at("token").get<std::string>()};
  }
  void add(std::int64_t server, std::int64_t bot, std::int64_t added_at = 0) {
    world.exec("INSERT INTO server_bots (server_id, bot_id, added_at) VALUES (?, ?, ?)", {server, bot, added_at});
  }
  void events_on(std::int64_t bot, const char* url = nullptr) {
    world.exec("UPDATE bots SET events_enabled = 1, event_url = ? WHERE id = ?",
               {url ? store::Value(url) : store::Value(), bot});
  }
  // A picture (or another file) uploaded by `uploader`.
  std::int64_t upload(std::int64_t uploader, const char* type = "image/png") {
    return world.exec(
        "INSERT INTO media (uploader_id, mime_type, size_bytes, original_name, stored_name, created_at)"
        " VALUES (?, ?, 1, 'a', ?, 0)",
        {uploader, std::string(type), "stored-" + std::to_string(++uploads_)});
  }

 private:
  int uploads_ = 0;
};

// The above with the chat namespace, its bot gateway and the events bots hear. Users' sockets sign
// in as the user their auth names ({"user": id}).
class BotArea : public BotsWorld {
 public:
  BotArea() {
    chat.set_authenticator(
        chat::bot_gateway_handshake(world.db(), [](const realtime::ConnectRequest& r) -> realtime::AuthResult {
          if (!r.auth.contains("user")) return realtime::Refusal{"Unauthorized"};
          return realtime::Session{r.auth.at("user").get<std::int64_t>(), "", {}};
        }));
    chat::bind_bot_gateway(world.db(), chat);
  }

  // A socket that sent CONNECT with `auth`; what it was sent since, open packet aside.
  std::shared_ptr<FakeWebSocket> connect(const nlohmann::json& auth) {
    auto result =
        realtime.handle_upgrade(net::HttpRequest{"GET", "/socket.io/?EIO=4&transport=websocket", {}, {}, "127.0.0.1"});
    auto ws = std::make_shared<FakeWebSocket>();
    std::get<net::WebSocketAccept>(result).on_open(ws);
    ws->take();
    ws->receive("40" + auth.dump());
    return ws;
  }
  // The events of kind "bot:event" among what a socket was sent, as their payloads.
  static std::vector<nlohmann::json> bot_events(FakeWebSocket& ws) {
    std::vector<nlohmann::json> events;
    for (const auto& frame : ws.take()) {
      if (!frame.starts_with("42")) continue;
      const auto packet = nlohmann::json::parse(frame.substr(2));
      if (packet.at(0) == "bot:event") events.push_back(packet.at(1));
    }
    return events;
  }

  ThreadSafeScheduler loop;
  realtime::Realtime realtime{loop};
  realtime::Namespace& chat = realtime.of("/");
  net::OutboundHttp outbound{loop, {}};
  chat::BotEvents events{world.db(), chat, outbound, security::SecretBox(test_sealing_key()), clock.clock()};
};

}  // namespace kavro::testing
