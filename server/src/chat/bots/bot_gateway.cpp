#include "chat/bots/bot_gateway.h"

#include <memory>
#include <string>
#include <utility>

#include "base/rate_limiter.h"
#include "chat/bots/bot_rows.h"
#include "chat/bots/bot_tokens.h"

namespace kavro::chat {
namespace {

using nlohmann::json;

constexpr int kConnectsPerMinute = 120;

}  // namespace

realtime::Authenticator bot_gateway_handshake(store::Database& db, realtime::Authenticator users) {
  auto limiter = std::make_shared<base::RateLimiter>(kConnectsPerMinute, 60'000);
  return [&db, users = std::move(users), limiter](const realtime::ConnectRequest& request) -> realtime::AuthResult {
    if (!request.auth.is_object() || !request.auth.contains("botToken")) return users(request);
    const realtime::Refusal refused{"unauthorized"};
    if (limiter->attempt(request.remote_address)) return refused;
    const auto& token = request.auth.at("botToken");
    if (!token.is_string()) return refused;
    const auto bot = db.read([&](store::Reader& r) { return bot_by_token(r, token.get_ref<const std::string&>()); });
    if (!bot) return refused;
    return realtime::Session{.bot_id = *bot};
  };
}

void bind_bot_gateway(store::Database& db, realtime::Namespace& chat) {
  chat.on_bot_connect([&db, &chat](realtime::Socket& socket, const json&) {
    const auto held = chat.sockets_in(realtime::bot_room(socket.session().bot_id));
    for (std::size_t i = 0; i + kMaxGatewaySockets < held.size(); ++i) chat.disconnect(held[i]);
    auto identity = db.read([&](store::Reader& r) { return bot_identity_json(r, socket.session().bot_id); });
    if (!identity) return socket.disconnect();
    auto servers = std::move(identity->at("servers"));
    identity->erase("servers");
    socket.emit("bot:ready", {json{{"bot", std::move(*identity)}, {"servers", std::move(servers)}}});
  });
  chat.on_bot("bot:ping", [](realtime::Socket& socket, const realtime::Args&, realtime::Ack ack) {
    socket.emit("bot:pong");
    ack(json::object());
  });
}

}  // namespace kavro::chat
