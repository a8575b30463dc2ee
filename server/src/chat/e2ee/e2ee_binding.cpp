#include "chat/e2ee/e2ee_binding.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "chat/e2ee/e2ee_conversations.h"
#include "chat/e2ee/e2ee_devices.h"
#include "chat/e2ee/e2ee_relay.h"

namespace kavro::chat {
namespace {

using nlohmann::json;
using Handler = std::function<E2eeOutcome(const E2eeCaller& caller, const json& payload)>;

// Whether socket `id` of `push.user` is one the push addresses.
bool addressed(const realtime::Socket& socket, const DevicePush& push, realtime::SocketId caller) {
  using Sockets = DevicePush::Sockets;
  if (push.sockets == Sockets::caller_only && socket.id() != caller) return false;
  if (push.sockets == Sockets::all_but_caller && socket.id() == caller) return false;
  return push.device.empty() || socket.session().device_id == push.device;
}

void deliver_to_devices(realtime::Namespace& chat, const std::vector<DevicePush>& pushes, realtime::SocketId caller) {
  for (const auto& push : pushes) {
    for (const auto id : chat.sockets_of(push.user)) {
      const auto socket = chat.find(id);
      if (socket && addressed(*socket, push, caller)) chat.emit(id, push.event, realtime::Args{push.payload});
    }
  }
}

void bind(realtime::Namespace& chat, const char* event, Handler handle) {
  chat.on(event,
          [&chat, handle = std::move(handle)](realtime::Socket& socket, const realtime::Args& args, realtime::Ack ack) {
            const E2eeCaller caller{socket.session().user_id, socket.session().device_id};
            auto outcome = handle(caller, args.empty() ? json::object() : args.front());
            if (!outcome) {
              const auto& failure = outcome.failure();
              return ack.error(failure.error, failure.code, failure.retry_after_ms);
            }
            ack(std::move(outcome->answer));
            deliver_to_devices(chat, outcome->pushes, socket.id());
          });
}

}  // namespace

void bind_e2ee(store::Database& db, realtime::Namespace& chat) {
  const auto devices = std::make_shared<E2eeDevices>(db);
  const auto conversations = std::make_shared<E2eeConversations>(db);
  const auto relay = std::make_shared<E2eeRelay>(db);
  bind(chat, "e2ee:device:register",
       [devices](const E2eeCaller& c, const json& p) { return devices->register_device(c, p); });
  bind(chat, "e2ee:conversation:list",
       [conversations](const E2eeCaller& c, const json&) { return conversations->list(c); });
  const std::pair<const char*, E2eeOutcome (E2eeConversations::*)(const E2eeCaller&, const json&)> requests[] = {
      {"e2ee:conversation:invite", &E2eeConversations::invite},
      {"e2ee:conversation:accept", &E2eeConversations::accept},
      {"e2ee:conversation:reject", &E2eeConversations::reject},
      {"e2ee:conversation:delete", &E2eeConversations::remove},
      {"e2ee:conversation:delete:approve", &E2eeConversations::approve_delete},
      {"e2ee:conversation:delete:reject", &E2eeConversations::reject_delete},
  };
  for (const auto& [event, method] : requests) {
    bind(chat, event, [conversations, method = method](const E2eeCaller& c, const json& p) {
      return (*conversations.*method)(c, p);
    });
  }
  bind(chat, "e2ee:message:send", [relay](const E2eeCaller& c, const json& p) { return relay->send(c, p); });
  bind(chat, "e2ee:message:history", [relay](const E2eeCaller& c, const json& p) { return relay->history(c, p); });
}

}  // namespace kavro::chat
