#include "chat/common/request_binding.h"

#include <algorithm>
#include <utility>

namespace kavro::chat {

void deliver(realtime::Namespace& chat, std::vector<Push> pushes, realtime::SocketId except) {
  for (auto& push : pushes) {
    std::sort(push.users.begin(), push.users.end());
    push.users.erase(std::unique(push.users.begin(), push.users.end()), push.users.end());
    for (const auto user : push.users) {
      chat.emit_to_user(user, push.event, realtime::Args{push.payload}, push.except_caller ? except : 0);
    }
  }
}

void acknowledge(const realtime::Ack& ack, Outcome& outcome) {
  if (auto* failure = std::get_if<Failure>(&outcome)) {
    return ack.error(failure->error, failure->code, failure->retry_after_ms);
  }
  ack(std::move(std::get<Reply>(outcome).answer));
}

void bind_request(realtime::Namespace& chat, std::string event, RequestHandler handle) {
  chat.on(std::move(event), [&chat, handle = std::move(handle)](realtime::Socket& socket, const realtime::Args& args,
                                                                realtime::Ack ack) {
    static const nlohmann::json kNoPayload = nlohmann::json::object();
    const auto& payload = args.empty() ? kNoPayload : args.front();
    auto outcome = handle(socket.session().user_id, payload);
    acknowledge(ack, outcome);
    if (auto* reply = std::get_if<Reply>(&outcome)) deliver(chat, std::move(reply->pushes), socket.id());
  });
}

void bind_stored_request(realtime::Namespace& chat, store::Database& db, std::string event, RequestHandler handle) {
  chat.on(std::move(event), [&chat, &db, handle = std::move(handle)](realtime::Socket& socket,
                                                                     const realtime::Args& args, realtime::Ack ack) {
    static const nlohmann::json kNoPayload = nlohmann::json::object();
    const auto& payload = args.empty() ? kNoPayload : args.front();
    auto outcome = handle(socket.session().user_id, payload);
    if (std::holds_alternative<Failure>(outcome)) return acknowledge(ack, outcome);
    auto reply = std::make_shared<Reply>(std::move(std::get<Reply>(outcome)));
    // The flush calls back on the store's thread: from there only the loop's scheduler is touched.
    db.when_durable([&chat, &loop = chat.scheduler(), lifetime = chat.lifetime(), reply, ack,
                     caller = socket.id()](bool) {
      loop.post([&chat, lifetime, reply, ack, caller] {
        if (lifetime.expired()) return;
        ack(std::move(reply->answer));
        deliver(chat, std::move(reply->pushes), caller);
      });
    });
  });
}

}  // namespace kavro::chat
